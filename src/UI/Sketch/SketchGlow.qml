import QtQuick
import QtQuick3D
import QtQuick3D.Effects

// The camera's bloom: whatever is brighter than the threshold spills a soft
// glow around itself. Built from the stock bloom's shaders; its two sampler
// inputs carry no textures of their own, as a texture owned by an input
// crashes Qt 6.4 when the effect is destroyed.
Effect {
    readonly property TextureInput downsample2: TextureInput {}
    readonly property TextureInput downsample4: TextureInput {}
    property real gamma: 1
    property real exposure: 0
    readonly property real exposureExp2: Math.pow(2, exposure)
    property real bloomThreshold: 1
    property real blurFalloff: 0
    readonly property real negativeBlurFalloffExp2: Math.pow(2, -blurFalloff)
    property real tonemappingLerp: 1
    property real channelThreshold: 1
    readonly property real poissonRotation: 0
    readonly property real poissonDistance: 4

    Shader {
        id: luminosityVert
        stage: Shader.Vertex
        shader: "qrc:/qtquick3deffects/shaders/luminosity.vert"
    }
    Shader {
        id: luminosityFrag
        stage: Shader.Fragment
        shader: "qrc:/qtquick3deffects/shaders/luminosity.frag"
    }
    Shader {
        id: blurVert
        stage: Shader.Vertex
        shader: "qrc:/qtquick3deffects/shaders/poissonblur.vert"
    }
    Shader {
        id: blurFrag
        stage: Shader.Fragment
        shader: "qrc:/qtquick3deffects/shaders/poissonblur.frag"
    }
    Shader {
        id: combiner
        stage: Shader.Fragment
        shader: "qrc:/qtquick3deffects/shaders/combiner.frag"
    }

    Buffer {
        id: halfBright
        name: "halfBright"
        format: Buffer.RGBA8
        textureFilterOperation: Buffer.Linear
        textureCoordOperation: Buffer.ClampToEdge
        sizeMultiplier: 0.5
    }
    Buffer {
        id: halfScene
        name: "halfScene"
        format: Buffer.RGBA8
        textureFilterOperation: Buffer.Linear
        textureCoordOperation: Buffer.ClampToEdge
        sizeMultiplier: 0.5
    }
    Buffer {
        id: quarterScene
        name: "quarterScene"
        format: Buffer.RGBA8
        textureFilterOperation: Buffer.Linear
        textureCoordOperation: Buffer.ClampToEdge
        sizeMultiplier: 0.25
    }

    passes: [
        Pass {
            shaders: [luminosityVert, luminosityFrag]
            output: halfScene
        },
        Pass {
            shaders: [luminosityVert, luminosityFrag]
            commands: BufferInput { buffer: halfScene }
            output: halfBright
        },
        Pass {
            shaders: [blurVert, blurFrag]
            commands: BufferInput { buffer: halfBright }
            output: halfScene
        },
        Pass {
            shaders: [blurVert, blurFrag]
            commands: [
                SetUniformValue { target: "poissonRotation"; value: 0.62831 },
                BufferInput { buffer: halfBright }
            ]
            output: quarterScene
        },
        Pass {
            shaders: combiner
            commands: [
                BufferInput { sampler: "downsample2"; buffer: halfScene },
                BufferInput { sampler: "downsample4"; buffer: quarterScene }
            ]
        }
    ]
}
