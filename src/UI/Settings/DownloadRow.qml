import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import app.kolu.ui

// One downloadable pack in the settings: its caption and one button that
// downloads, cancels or retries, then the progress of a running download or
// the sentence of a failed one. Everything follows the download manager.
ColumnLayout {
    id: row

    // A ModelDownloads.
    required property QtObject downloads
    required property string packId
    // Chosen by the host and shown as given.
    required property string title

    Layout.fillWidth: true
    spacing: 6

    FormPalette { id: colors }

    DownloadRowModel {
        id: vm
        downloads: row.downloads
        packId: row.packId
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Text {
            objectName: "downloadTitle"
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 13
            color: colors.text
        }
        FormButton {
            objectName: "downloadRowButton"
            text: vm.buttonText
            onClicked: vm.press()
        }
    }

    ProgressBar {
        id: bar
        objectName: "downloadRowProgress"
        Layout.fillWidth: true
        visible: vm.status === DownloadRowModel.Downloading
        from: 0
        to: 1
        value: vm.fraction
        background: Rectangle {
            implicitHeight: 5
            radius: 2.5
            color: colors.separator
        }
        contentItem: Item {
            implicitHeight: 5
            Rectangle {
                width: bar.visualPosition * parent.width
                height: parent.height
                radius: 2.5
                color: colors.accent
            }
        }
    }

    FormCaption {
        objectName: "downloadRowCounts"
        visible: vm.status === DownloadRowModel.Downloading
        text: vm.countsText
        wrapMode: Text.NoWrap
    }

    RowLayout {
        objectName: "downloadRowFailure"
        Layout.fillWidth: true
        visible: vm.status === DownloadRowModel.Failed
        spacing: 6

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            implicitWidth: 13
            implicitHeight: 13
            name: "exclamationmark.triangle.fill"
            color: colors.warning
        }
        Text {
            objectName: "downloadRowFailureText"
            Layout.fillWidth: true
            text: vm.failureText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: colors.warning
        }
    }
}
