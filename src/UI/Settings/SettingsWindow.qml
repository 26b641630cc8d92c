import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import app.kolu.ui

// The settings window: one scrolling form in the desktop's own colours. The
// installed packs are scanned again each time the window comes on screen.
Window {
    id: window

    // An AppModel.
    required property QtObject model
    // An Account.
    required property QtObject account
    // A ModelDownloads.
    required property QtObject downloads
    // An AppUpdates.
    required property QtObject updates
    // The app shell.
    required property QtObject shell

    title: "KOLU Settings"
    width: 560
    height: 620
    minimumWidth: 560
    maximumWidth: 560
    minimumHeight: 620
    maximumHeight: 620
    color: colors.background

    FormPalette { id: colors }

    SettingsPaneModel {
        id: paneModel
        model: window.model
        account: window.account
        shell: window.shell
    }

    onVisibleChanged: if (visible) paneModel.refreshCatalog()

    // Escape closes the window; it is kept, with its state, for the next show.
    Shortcut {
        sequence: "Escape"
        onActivated: window.close()
    }

    Flickable {
        id: form
        objectName: "settingsForm"
        anchors.fill: parent
        contentWidth: width
        contentHeight: pane.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        GeneralPane {
            id: pane
            x: 24
            y: 24
            width: form.width - 48
            model: window.model
            downloads: window.downloads
            updates: window.updates
            shell: window.shell
            paneModel: paneModel
        }
    }
}
