import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The settings form: the account, the answers, the login item, the keyboard
// gestures, the speech engines, the permissions and the updates.
ColumnLayout {
    id: pane

    // An AppModel.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads
    // An AppUpdates.
    required property QtObject updates
    // The app shell.
    required property QtObject shell
    // The form's SettingsPaneModel.
    required property QtObject paneModel

    spacing: 22

    FormPalette { id: colors }

    AccountSection {
        Layout.fillWidth: true
        pane: pane.paneModel
    }

    AnswersSection {
        Layout.fillWidth: true
        model: pane.model
        downloads: pane.downloads
    }

    FormSection {
        objectName: "startupSection"
        Layout.fillWidth: true
        header: "Startup"

        FormRow {
            label: "Open at login"
            FormSwitch {
                objectName: "openAtLoginSwitch"
                checked: pane.paneModel.launchAtLogin
                onToggled: {
                    pane.paneModel.setLaunchAtLogin(checked);
                    checked = Qt.binding(() => pane.paneModel.launchAtLogin);
                }
            }
        }
        Text {
            objectName: "loginError"
            Layout.fillWidth: true
            visible: pane.paneModel.loginError !== ""
            text: pane.paneModel.loginError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: colors.warning
        }
    }

    FormSection {
        objectName: "keyboardSection"
        Layout.fillWidth: true
        header: "Keyboard"
        footer: "In a live conversation the microphone listens between answers, so you can talk without holding fn or Right Ctrl. Double-tap fn or Right Ctrl or press Esc to end it; it also ends after two quiet minutes."

        FormRow {
            label: "Talk"
            FormValue { text: "Hold fn or Right Ctrl" }
        }
        FormDivider {}
        FormRow {
            label: "Type"
            FormValue { text: "Tap fn or Right Ctrl" }
        }
        FormDivider {}
        FormRow {
            label: "Live conversation"
            FormValue { text: "Double-tap fn or Right Ctrl" }
        }
        FormDivider {}
        FormRow {
            label: "Stop an answer"
            FormValue { text: "Tap fn or Right Ctrl or press Esc" }
        }
    }

    SpeechSection {
        Layout.fillWidth: true
        model: pane.model
        downloads: pane.downloads
    }

    FormSection {
        objectName: "permissionsSection"
        Layout.fillWidth: true
        header: "Permissions"

        TalkKeyPermissionRows {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            model: pane.model
            shell: pane.shell
        }
        RowLayout {
            objectName: "micNote"
            Layout.fillWidth: true
            visible: !pane.model.micAvailable
            spacing: 6
            SymbolIcon {
                implicitWidth: 14
                implicitHeight: 14
                name: "mic.slash"
                color: colors.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: "Microphone is unavailable. Typing still works."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: colors.secondaryText
            }
        }
    }

    UpdatesSection {
        Layout.fillWidth: true
        updates: pane.updates
    }
}
