import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import app.kolu.ui

// The talk-key page: what still stands between the user and the talk key
// (keyboard access through the input group, and fn's own job) with the fix
// for each, and the way to skip to the tray.
ColumnLayout {
    id: page
    objectName: "keyboardStep"

    // An AppModel.
    required property QtObject model
    // The app shell, whose methods the fix buttons call.
    required property QtObject shell
    // Shown on request; the page shows the real state either way.
    property bool preview: false

    signal skipRequested()

    // Return copies the command while its steps show; otherwise nothing.
    function defaultAction() {
        if (access.showsGrantAdvice)
            access.copyGrantCommand();
    }

    spacing: 14

    TalkKeyAccessModel {
        id: access
        model: page.model
        shell: page.shell
    }

    component CardTitle: Text {
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: Theme.ink
    }
    component Step: Text {
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: Theme.inkSoft
    }
    component CardText: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.inkSoft
    }

    StepHeader {
        Layout.fillWidth: true
        title: "Let KOLU hear the talk key"
        // The allowing is only mentioned where there is something to allow.
        text: access.showsGrantAdvice
              ? "You talk to KOLU by holding fn or Right Ctrl, in any app. Linux needs you to allow that once."
              : "You talk to KOLU by holding fn or Right Ctrl, in any app."
    }

    SetupCard {
        objectName: "accessCard"
        visible: access.showsAccessFix
        symbol: "keyboard"

        CardTitle {
            objectName: "accessHeading"
            text: access.accessHeading
        }
        CardText {
            objectName: "accessStatus"
            text: access.accessStatus
        }

        Column {
            objectName: "grantSteps"
            visible: access.showsGrantAdvice
            spacing: 4

            // The command itself, selectable for those who would rather type it.
            Row {
                Step { text: "1.  Run " }
                TextEdit {
                    objectName: "grantCommand"
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: access.grantCommand
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: Theme.ink
                    selectionColor: Theme.amber
                    selectedTextColor: Theme.amberInk
                }
                Step { text: " in a terminal." }
            }
            Step { text: "2.  Log out and back in." }
            Step { text: "3.  Click Reopen KOLU if it still cannot hear the key." }
        }

        Row {
            visible: access.showsGrantAdvice
            Layout.topMargin: 4
            spacing: 10
            PrimaryButton {
                objectName: "copyCommandButton"
                text: "Copy Command"
                onClicked: access.copyGrantCommand()
            }
            SecondaryButton {
                objectName: "reopenButton"
                visible: access.canRelaunch
                text: "Reopen KOLU"
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Already in the input group? KOLU picks it up after it reopens."
                onClicked: access.relaunch()
            }
        }
    }

    RowLayout {
        objectName: "accessGranted"
        visible: !access.showsAccessFix
        spacing: 8
        SymbolIcon {
            implicitWidth: 17
            implicitHeight: 17
            name: "checkmark.circle.fill"
            color: Theme.teal
        }
        Text {
            text: "KOLU can hear the fn and Right Ctrl keys."
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: Theme.teal
        }
    }

    SetupCard {
        objectName: "fnCard"
        visible: access.showsFnBlock
        symbol: "globe"

        CardTitle { text: "Keep fn for KOLU" }
        CardText { text: access.fnNote }
        SecondaryButton {
            objectName: "keyboardSettingsButton"
            text: "Open Keyboard Settings"
            onClicked: access.openKeyboardSettings()
        }
    }

    Item { Layout.fillHeight: true }

    SecondaryButton {
        objectName: "skipKeyboardButton"
        text: "Skip, I'll use the system tray"
        onClicked: page.skipRequested()
    }
}
