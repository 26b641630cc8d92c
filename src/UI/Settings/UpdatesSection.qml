import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The version, checking for a new one now or automatically, and when the
// last check was.
FormSection {
    id: section

    // An AppUpdates.
    required property QtObject updates

    objectName: "updatesSection"
    header: "Updates"
    footer: footerModel.text

    UpdatesFooterModel {
        id: footerModel
        updates: section.updates
    }

    FormRow {
        label: section.updates.versionText

        FormButton {
            objectName: "checkForUpdatesButton"
            text: "Check for Updates..."
            enabled: section.updates.canCheck
            onClicked: section.updates.checkNow()
        }
    }
    FormDivider {}
    FormRow {
        label: "Check for updates automatically"

        FormSwitch {
            id: automatic
            objectName: "automaticUpdatesSwitch"
            enabled: section.updates.isAvailable
            checked: section.updates.checksAutomatically
            onToggled: {
                section.updates.checksAutomatically = checked;
                checked = Qt.binding(() => section.updates.checksAutomatically);
            }
        }
    }
}
