import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import app.kolu.ui

// The talk key's two status-and-fix blocks: how the keys are heard (the
// keyboards, X11 only, or not at all, with the input group where it helps)
// and what fn does besides talking to KOLU. They follow the model by
// themselves: the shell's talk-key supervisor refreshes both values.
ColumnLayout {
    id: rows

    // An AppModel.
    required property QtObject model
    // The app shell, whose methods the fix buttons call.
    property QtObject shell

    spacing: 14

    TalkKeyAccessModel {
        id: access
        model: rows.model
        shell: rows.shell
    }

    component Heading: RowLayout {
        property alias symbol: icon.name
        property alias text: label.text
        spacing: 8
        SymbolIcon {
            id: icon
            implicitWidth: 17
            implicitHeight: 17
            color: Theme.ink
        }
        Text {
            id: label
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.Bold
            color: Theme.ink
        }
    }

    component Note: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.inkSoft
    }

    RowLayout {
        objectName: "accessGranted"
        visible: access.accessGranted
        spacing: 8
        SymbolIcon {
            implicitWidth: 17
            implicitHeight: 17
            name: "checkmark.circle.fill"
            color: "#2fb166"
        }
        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: "#2fb166"
            text: "KOLU can hear the fn and Right Ctrl keys."
        }
    }

    // How the keys are heard when not through the keyboards: through X11
    // only, or not at all; the input group's steps only where joining helps.
    ColumnLayout {
        objectName: "accessFix"
        visible: access.showsAccessFix
        Layout.fillWidth: true
        spacing: 8

        Heading {
            objectName: "accessHeading"
            Layout.fillWidth: true
            symbol: "keyboard"
            text: access.accessHeading
        }
        Note {
            objectName: "accessStatus"
            text: access.accessStatus
        }
        Note {
            objectName: "grantSteps"
            visible: access.showsGrantAdvice
            text: access.permissionSteps
        }
        Row {
            visible: access.showsGrantAdvice
            spacing: 8
            SecondaryButton {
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
        Text {
            objectName: "fallbackNote"
            visible: access.showsFallback
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: Theme.inkSoft
            text: access.fallbackNote
        }
    }

    ColumnLayout {
        objectName: "fnBlock"
        visible: access.showsFnBlock
        Layout.fillWidth: true
        spacing: 8

        Heading {
            Layout.fillWidth: true
            symbol: "globe"
            text: "Keep fn for KOLU"
        }
        Note { text: access.fnNote }
        SecondaryButton {
            objectName: "keyboardSettingsButton"
            text: "Open Keyboard Settings"
            onClicked: access.openKeyboardSettings()
        }
    }
}
