import QtQuick
import QtQuick.Controls.Basic
import app.kolu.ui

// The replay window's sketch board: the animated drawing on a dark backdrop,
// a hint while it is being sketched or is paused, a replay button in the
// top right corner, and a click anywhere to pause or continue.
Item {
    id: board

    required property QtObject explainer
    readonly property SketchBoardModel model: boardModel
    readonly property alias sketch: sketch

    SketchBoardModel {
        id: boardModel
        explainer: board.explainer
        hovering: hover.hovered
    }

    HoverHandler {
        id: hover
    }

    SketchBackdrop {
        anchors.fill: parent
    }

    FloatingSketchView {
        id: sketch
        anchors.fill: parent
        anchors.margins: 16
        paused: boardModel.paused
        source: board.explainer
    }

    // The whole board takes the click, the empty backdrop and the hint included.
    MouseArea {
        objectName: "boardClickArea"
        anchors.fill: parent
        onClicked: boardModel.togglePause()
        Accessible.role: Accessible.Button
        Accessible.name: "Sketch board"
        Accessible.description: "Pauses or continues the explanation"
    }

    Rectangle {
        id: hintCapsule
        objectName: "boardHint"

        // The last hint stays while the capsule fades out.
        property string shownHint
        readonly property bool wanted: boardModel.hint !== ""

        anchors.centerIn: parent
        width: hintText.implicitWidth + 24
        height: hintText.implicitHeight + 12
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.4)
        opacity: wanted ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
        }

        Connections {
            target: boardModel
            function onStateChanged() {
                if (boardModel.hint !== "")
                    hintCapsule.shownHint = boardModel.hint
            }
        }
        Component.onCompleted: shownHint = boardModel.hint

        Text {
            id: hintText
            anchors.centerIn: parent
            text: hintCapsule.shownHint
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.85)
        }
    }

    Button {
        id: replayButton
        objectName: "replayButton"

        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        visible: boardModel.showReplay
        text: "Replay"
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        font.pixelSize: 12
        font.weight: Font.DemiBold
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Play the explanation again"
        onClicked: boardModel.replay()

        contentItem: Row {
            spacing: 5
            // A counter-clockwise arrow.
            Canvas {
                width: 12
                height: 12
                anchors.verticalCenter: parent.verticalCenter
                onPaint: {
                    const ctx = getContext("2d");
                    ctx.reset();
                    ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.9);
                    ctx.fillStyle = Qt.rgba(1, 1, 1, 0.9);
                    ctx.lineWidth = 1.6;
                    ctx.beginPath();
                    ctx.arc(6, 6.5, 4.2, -Math.PI * 0.55, Math.PI * 1.1, false);
                    ctx.stroke();
                    ctx.beginPath();
                    ctx.moveTo(1.2, 0.6);
                    ctx.lineTo(5.4, 2.0);
                    ctx.lineTo(1.6, 4.8);
                    ctx.closePath();
                    ctx.fill();
                }
            }
            Text {
                text: replayButton.text
                font: replayButton.font
                color: Qt.rgba(1, 1, 1, 0.9)
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
}
