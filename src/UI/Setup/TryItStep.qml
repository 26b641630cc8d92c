import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The last page: where KOLU waits, the three talk-key gestures and a
// question that gets a drawn answer.
ColumnLayout {
    id: page
    objectName: "tryItStep"

    // Close setup and bring up the panel ready for typing.
    signal tryItNow()
    // Close setup.
    signal done()

    function defaultAction() {
        page.tryItNow();
    }

    spacing: 22

    StepHeader {
        Layout.fillWidth: true
        title: "You're all set"
        text: "KOLU waits quietly in the system tray. Ask it anything, from any app."
    }

    RowLayout {
        spacing: 14
        Layout.fillWidth: true

        GestureTile {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            title: "Hold fn or Right Ctrl"
            text: "Ask out loud, then let go."
        }
        GestureTile {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            title: "Tap fn or Right Ctrl"
            text: "Type a question instead."
        }
        GestureTile {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            title: "Double tap fn or Right Ctrl"
            text: "Talk back and forth hands-free."
        }
    }

    SetupCard {
        symbol: "sparkles"
        Text {
            text: "Try asking"
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: "\u201CShow me how a heart pumps blood.\u201D"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "serif"
            font.pixelSize: 15
            color: Theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: "Say \u201Cshow me\u201D or \u201Cdraw\u201D and KOLU draws while it explains."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.inkSoft
        }
    }

    Item { Layout.fillHeight: true }

    Row {
        spacing: 12
        PrimaryButton {
            objectName: "tryItNowButton"
            text: "Try It Now"
            onClicked: page.tryItNow()
        }
        SecondaryButton {
            objectName: "doneButton"
            text: "Done"
            onClicked: page.done()
        }
    }
}
