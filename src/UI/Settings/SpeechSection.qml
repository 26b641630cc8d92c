import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The Listener and the Speaker, which always run on this computer, with the
// notes the model keeps when one of them could not be used.
FormSection {
    id: section

    // An AppModel.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads

    objectName: "speechSection"
    header: "Speech"
    footer: "The Listener hears you and the Speaker talks. Both always run on this computer."

    SpeechPartRow {
        id: listener
        objectName: "listenerRow"
        model: section.model
        downloads: section.downloads
        kind: "stt"
        title: "Listener"
    }
    FormDivider {}
    SpeechPartRow {
        id: speaker
        objectName: "speakerRow"
        model: section.model
        downloads: section.downloads
        kind: "tts"
        title: "Speaker"
    }

    footerContent: [
        FallbackNote { objectName: "listenerNote"; text: listener.fallbackNote },
        FallbackNote { objectName: "speakerNote"; text: speaker.fallbackNote }
    ]

    component FallbackNote: RowLayout {
        property alias text: note.text
        Layout.fillWidth: true
        visible: text !== ""
        spacing: 5
        FormPalette { id: noteColors }
        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            implicitWidth: 12
            implicitHeight: 12
            name: "info.circle"
            color: noteColors.secondaryText
        }
        FormCaption {
            id: note
            Layout.fillWidth: true
        }
    }
}
