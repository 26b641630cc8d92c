import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import app.kolu.ui

// The talk-key window: what stops the talk key from reaching KOLU and how to
// fix it. Done only closes the window; the same steps stay in the settings.
Window {
    id: window

    // An AppModel.
    required property QtObject model
    // The app shell.
    required property QtObject shell

    title: "Set up the talk key"
    width: 520
    height: frame.implicitHeight
    minimumWidth: 520
    maximumWidth: 520
    minimumHeight: height
    maximumHeight: height
    color: Theme.canvasBottom

    function done() {
        window.close();
    }

    // A focused control that goes away (a block that was fixed) leaves the
    // focus nowhere; Return must still reach the frame.
    onActiveFocusItemChanged: {
        if (!activeFocusItem || activeFocusItem === contentItem)
            frame.forceActiveFocus();
    }

    TalkKeyAccessModel {
        id: copy
        model: window.model
        shell: window.shell
    }

    // Return presses Done wherever the focus is.
    Item {
        id: frame
        width: window.width
        implicitHeight: content.implicitHeight + 56
        height: implicitHeight
        focus: true
        Keys.onReturnPressed: window.done()
        Keys.onEnterPressed: window.done()

        ThemeBackground {
            anchors.fill: parent
        }

        ColumnLayout {
            id: content
            x: 28
            y: 28
            width: parent.width - 56
            spacing: 18

            Text {
                objectName: "talkKeyTitle"
                Layout.fillWidth: true
                text: copy.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.answerFont.family
                font.pixelSize: 24
                color: Theme.ink
            }
            Text {
                Layout.fillWidth: true
                text: "Hold fn or Right Ctrl and ask your question out loud, then let go. Tap fn or Right Ctrl to type instead."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: Theme.inkSoft
            }
            TalkKeyPermissionRows {
                objectName: "talkKeyRows"
                Layout.fillWidth: true
                model: window.model
                shell: window.shell
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                PrimaryButton {
                    objectName: "doneButton"
                    text: "Done"
                    onClicked: window.done()
                }
            }
            Text {
                Layout.fillWidth: true
                text: "You can find these steps again in Settings."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: Theme.inkSoft
            }
        }
    }
}
