import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The row of one speech engine: a picker of the installed packs, a download
// row, or whether a pack is installed.
ColumnLayout {
    id: row

    // An AppModel.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads
    // "stt" or "tts".
    required property string kind
    required property string title

    readonly property alias fallbackNote: vm.fallbackNote

    Layout.fillWidth: true
    spacing: 0

    FormPalette { id: colors }

    SpeechPartModel {
        id: vm
        model: row.model
        downloads: row.downloads
        kind: row.kind
    }

    DownloadRow {
        visible: vm.form === SpeechPartModel.Download
        downloads: row.downloads
        packId: vm.downloadPackId
        title: row.title
    }

    FormRow {
        visible: vm.form !== SpeechPartModel.Download
        label: row.title

        FormPicker {
            objectName: "speechPicker"
            visible: vm.form === SpeechPartModel.Picker
            enabled: vm.canChoose
            model: vm.optionNames
            shownIndex: vm.currentIndex
            onPicked: (index) => vm.choose(index)
        }
        SymbolIcon {
            visible: vm.form === SpeechPartModel.Installed
            implicitWidth: 14
            implicitHeight: 14
            name: "checkmark.circle.fill"
            color: colors.success
        }
        Text {
            objectName: "installState"
            visible: vm.form === SpeechPartModel.Installed || vm.form === SpeechPartModel.NotInstalled
            text: vm.form === SpeechPartModel.Installed ? "Installed" : "Not installed"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: vm.form === SpeechPartModel.Installed ? colors.success : colors.secondaryText
        }
    }

    Text {
        objectName: "speechProblem"
        Layout.fillWidth: true
        Layout.bottomMargin: 6
        visible: vm.problem !== ""
        text: vm.problem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: colors.warning
    }
}
