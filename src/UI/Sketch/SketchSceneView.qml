import QtQuick
import QtQuick3D
import app.kolu.ui

// The 3D half of a sketch view: the scene model's parts in the studio's
// light, through its swaying camera, on a clear background. Takes no input.
View3D {
    id: view

    required property SketchSceneModel scene
    // The camera's glow; off where the renderer cannot run the effect.
    property bool bloom: true

    camera: sketchCamera

    environment: SceneEnvironment {
        backgroundMode: SceneEnvironment.Transparent
        clearColor: "transparent"
        antialiasingMode: SceneEnvironment.MSAA
        antialiasingQuality: SceneEnvironment.High
        effects: view.bloom ? [glow] : []
        // The studio's lighting environment, a bright sky over a dark
        // floor: the sheen along the tubes.
        lightProbe: Texture {
            textureData: SketchEnvironment {}
        }
        probeExposure: view.scene.environmentIntensity
    }

    SketchGlow {
        id: glow
        bloomThreshold: 0.85
        blurFalloff: 3
    }

    PerspectiveCamera {
        id: sketchCamera
        position: view.scene.cameraPosition
        rotation: view.scene.cameraRotation
        fieldOfView: view.scene.fieldOfView
        fieldOfViewOrientation: PerspectiveCamera.Vertical
        clipNear: view.scene.clipNear
        clipFar: view.scene.clipFar
    }

    // Studio lights: a white key from the upper left, a cool fill from
    // behind on the right, and a soft blue ambient. Qt Quick 3D has no
    // ambient light of its own: the key carries it.
    DirectionalLight {
        eulerRotation: Qt.vector3d(-0.75 * 180 / Math.PI, -0.55 * 180 / Math.PI, 0)
        brightness: 1.3
        color: "white"
        ambientColor: Qt.rgba(0.6 * 0.22, 0.68 * 0.22, 0.85 * 0.22, 1)
    }
    DirectionalLight {
        eulerRotation: Qt.vector3d(-0.3 * 180 / Math.PI, 2.6 * 180 / Math.PI, 0)
        brightness: 0.6
        color: Qt.rgba(0.55, 0.7, 1.0, 1)
    }

    // Shared by every halo: the dark sheath, drawn from its far side only so
    // that it never veils the tube it surrounds.
    CustomMaterial {
        id: haloMaterial
        shadingMode: CustomMaterial.Unshaded
        sourceBlend: CustomMaterial.One
        destinationBlend: CustomMaterial.OneMinusSrcAlpha
        cullMode: Material.FrontFaceCulling
        depthDrawMode: Material.NeverDepthDraw
        vertexShader: "qrc:/kolu/sketch/halo.vert"
        fragmentShader: "qrc:/kolu/sketch/halo.frag"
    }

    Repeater3D {
        model: view.scene.halos
        delegate: SketchPartModel {
            materials: [haloMaterial]
        }
    }

    Repeater3D {
        model: view.scene.tubes
        delegate: SketchPartModel {
            materials: PrincipledMaterial {
                baseColor: part.color
                emissiveFactor: part.emissive
                roughness: 0.45
                metalness: 0
            }
        }
    }

    Repeater3D {
        model: view.scene.caps
        delegate: SketchPartModel {
            materials: PrincipledMaterial {
                baseColor: part.color
                emissiveFactor: part.emissive
                roughness: 0.75
                metalness: 0
            }
        }
    }

    Repeater3D {
        model: view.scene.fills
        delegate: SketchPartModel {
            materials: DefaultMaterial {
                lighting: DefaultMaterial.NoLighting
                diffuseColor: part.color
                opacity: part.opacity
                cullMode: Material.NoCulling
            }
        }
    }

    Repeater3D {
        model: view.scene.solids
        delegate: SketchPartModel {
            opacity: part.opacity
            materials: DefaultMaterial {
                diffuseColor: part.color
                opacity: 0.16
            }
        }
    }

    Repeater3D {
        model: view.scene.pens
        delegate: SketchPartModel {
            materials: PrincipledMaterial {
                baseColor: "black"
                emissiveFactor: part.emissive
                roughness: 1
                metalness: 0
            }
        }
    }
}
