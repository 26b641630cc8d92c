import QtQuick
import app.kolu.ui

// The stage window's content: the live drawing of an explanation with a
// margin, over the desktop or, in a framed stage, on the board's dark
// backdrop. It has no controls; the presence panel pauses, resumes and
// replays it, and clicks go through to the windows beneath.
Item {
    id: root

    required property QtObject explainer
    // In a window of its own rather than over the desktop.
    property bool framed: false

    enabled: false

    SketchBoardModel {
        id: board
        explainer: root.explainer
    }

    SketchBackdrop {
        objectName: "stageBackdrop"
        anchors.fill: parent
        visible: root.framed
    }

    FloatingSketchView {
        objectName: "stageSketch"
        anchors.fill: parent
        anchors.leftMargin: root.width * 0.04
        anchors.rightMargin: root.width * 0.04
        anchors.topMargin: root.height * 0.06
        anchors.bottomMargin: root.height * 0.06
        paused: board.paused
        source: root.explainer
    }
}
