import QtQuick
import QtQuick.Controls.Basic
import app.kolu.ui

// One question and its answer in the transcript: the question, the answer
// (the failure sentence, the waiting dots or the markdown), a note when it
// was stopped, and a replay button for a drawn answer.
Column {
    id: entry

    required property int index
    required property string question
    required property string answer
    required property string answerShown
    required property bool stopped
    required property bool replayable
    // The TranscriptModel the entry belongs to.
    property QtObject transcript
    property bool reduceMotion: ReduceMotion.enabled

    spacing: 14

    TextEdit {
        objectName: "entryQuestion"
        width: entry.width
        text: entry.question
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
        wrapMode: TextEdit.Wrap
        font: Theme.questionFont
        color: Theme.inkSoft
        selectionColor: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.45)
        selectedTextColor: Theme.ink
        Accessible.name: "You asked: " + entry.question
    }

    Item {
        width: entry.width
        implicitHeight: shownAnswer.item ? shownAnswer.item.implicitHeight : 0
        height: implicitHeight
        visible: entry.answerShown !== "markdown" || entry.answer !== ""
        Accessible.name: "KOLU answered"

        Loader {
            id: shownAnswer
            width: parent.width
            sourceComponent: entry.answerShown === "failure" ? failure
                           : entry.answerShown === "dots" ? waiting
                           : markdown
        }

        Component {
            id: failure
            Text {
                objectName: "entryFailure"
                width: entry.width
                text: "KOLU could not finish that answer. Try asking again."
                wrapMode: Text.Wrap
                font: Theme.answerFont
                color: Theme.inkSoft
            }
        }
        Component {
            id: waiting
            ThinkingDots {
                objectName: "entryDots"
                reduceMotion: entry.reduceMotion
            }
        }
        Component {
            id: markdown
            MarkdownText {
                objectName: "entryAnswer"
                width: entry.width
                source: entry.answer
                color: Theme.ink
            }
        }
    }

    Text {
        objectName: "entryStopped"
        visible: entry.stopped
        text: "Stopped"
        font.pixelSize: 11
        color: Theme.inkSoft
    }

    Button {
        id: replay
        objectName: "entryReplay"
        visible: entry.replayable
        flat: true
        padding: 2
        leftPadding: 0
        hoverEnabled: true
        ToolTip.visible: hovered
        ToolTip.text: "Watch and hear this explanation again"
        onClicked: if (entry.transcript) entry.transcript.replay(entry.index)

        contentItem: Row {
            spacing: 6
            // A framed play mark.
            Canvas {
                id: glyph
                width: 16
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                property color ink: Theme.ink
                onInkChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d");
                    ctx.reset();
                    ctx.strokeStyle = ink;
                    ctx.fillStyle = ink;
                    ctx.lineWidth = 1.2;
                    ctx.beginPath();
                    ctx.roundedRect(0.6, 0.6, width - 1.2, height - 1.2, 2.5, 2.5);
                    ctx.stroke();
                    ctx.beginPath();
                    ctx.moveTo(6.2, 4);
                    ctx.lineTo(11, 7);
                    ctx.lineTo(6.2, 10);
                    ctx.closePath();
                    ctx.fill();
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Replay visual"
                font.pixelSize: 13
                color: replay.down ? Theme.inkSoft : Theme.ink
            }
        }
        background: Item {}
    }
}
