import QtQuick
import app.kolu.ui

// An animated sketch with its labels, filling the space it is given. While
// `paused` no frame is asked for and the last one stays. Pure display: it
// takes no clicks and is hidden from accessibility.
Item {
    id: root

    property bool paused: false
    // Where the frames come from: a VisualExplainer.
    property QtObject source: null
    // The scene behind the picture, for hosts and tests.
    readonly property SketchSceneModel scene: sceneModel

    enabled: false
    Accessible.ignored: true

    SketchSceneModel {
        id: sceneModel
        source: root.source
        running: !root.paused && root.visible
        aspect: root.width / Math.max(root.height, 1)
    }

    SketchSceneView {
        anchors.fill: parent
        scene: sceneModel
    }

    SketchOverlayItem {
        anchors.fill: parent
        scene: sceneModel
    }
}
