import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import app.kolu.ui

// The speech downloads: the missing Listener and Speaker (and, when ticked,
// the Thinker) in one go, their combined progress, each pack's failure, and
// the way to skip to typing.
ColumnLayout {
    id: page
    objectName: "speechDownloadStep"

    // An AppModel; only its catalog is read.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads
    property bool preview: false

    signal skipRequested()

    // Return starts or retries the downloads; it does nothing while they run.
    function defaultAction() {
        if (!vm.running)
            vm.download();
    }

    spacing: 22

    SpeechDownloadModel {
        id: vm
        model: page.model
        downloads: page.downloads
        preview: page.preview
        alsoLocal: thinkerBox.checked
    }

    StepHeader {
        Layout.fillWidth: true
        title: "Give KOLU a voice"
        text: vm.headerText
    }

    SetupCard {
        symbol: "waveform"
        Text {
            text: "Listener and Speaker"
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: "Takes a few minutes on a home connection. You can keep using your computer."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.inkSoft
        }
        ProgressBar {
            id: bar
            objectName: "downloadProgress"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: vm.running
            from: 0
            to: 1
            value: vm.progress
            background: Rectangle {
                implicitHeight: 6
                radius: 3
                color: Theme.hairline
            }
            contentItem: Item {
                implicitHeight: 6
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: Theme.amber
                }
            }
        }
        Text {
            objectName: "progressText"
            visible: vm.running
            text: vm.progressText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.inkSoft
        }
    }

    CheckBox {
        id: thinkerBox
        objectName: "thinkerCheckBox"
        visible: vm.showsThinkerOption
        enabled: !vm.running
        padding: 0
        spacing: 10

        indicator: Rectangle {
            x: thinkerBox.leftPadding
            y: 2
            implicitWidth: 18
            implicitHeight: 18
            radius: 5
            color: thinkerBox.checked ? Theme.amber : Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.7)
            border.width: thinkerBox.checked ? 0 : 1.5
            border.color: Theme.hairline
            opacity: thinkerBox.enabled ? 1 : 0.5
            SymbolIcon {
                anchors.centerIn: parent
                width: 11
                height: 11
                visible: thinkerBox.checked
                name: "checkmark"
                color: Theme.amberInk
            }
        }

        contentItem: Column {
            leftPadding: thinkerBox.indicator.width + thinkerBox.spacing
            spacing: 2
            opacity: thinkerBox.enabled ? 1 : 0.5
            Text {
                text: vm.thinkerLabel
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: Theme.ink
            }
            Text {
                text: "Answers on this computer without internet. You can add it later in Settings."
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Theme.inkSoft
            }
        }
    }

    Repeater {
        model: vm.failures
        ProblemLabel {
            required property string modelData
            objectName: "downloadProblem"
            Layout.fillWidth: true
            message: modelData
        }
    }

    Item { Layout.fillHeight: true }

    Row {
        spacing: 12

        SecondaryButton {
            objectName: "cancelButton"
            visible: vm.running
            text: "Cancel"
            onClicked: vm.cancel()
        }
        PrimaryButton {
            objectName: "downloadButton"
            visible: !vm.running
            text: vm.primaryLabel
            onClicked: vm.download()
        }
        SecondaryButton {
            objectName: "skipVoiceButton"
            visible: !vm.running
            text: "Skip, I'll type"
            onClicked: page.skipRequested()
        }
    }
}
