import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// Where the Thinker runs: on this computer or in the cloud, one line on what
// that means, and the download of the on-device Thinker when it is offered.
FormSection {
    id: section

    // An AppModel.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads

    objectName: "answersSection"
    header: "Answers"

    AnswersSectionModel {
        id: vm
        model: section.model
        downloads: section.downloads
    }

    FormRow {
        label: "Answer with"
        SegmentedPicker {
            objectName: "answerModePicker"
            enabled: vm.canPick
            names: vm.modeNames
            shownIndex: vm.shownMode
            segmentEnabled: vm.modeEnabled
            onPicked: (index) => vm.pick(index)
        }
    }

    Text {
        objectName: "answerProblem"
        Layout.fillWidth: true
        visible: vm.problem !== ""
        text: vm.problem
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: problemColors.warning
        FormPalette { id: problemColors }
    }

    DownloadRow {
        objectName: "thinkerDownloadRow"
        visible: vm.showsDownloadRow
        downloads: section.downloads
        packId: vm.offeredPackId
        title: "Downloading the Thinker"
    }

    Text {
        objectName: "answerSummary"
        Layout.fillWidth: true
        visible: !vm.showsDownloadRow && vm.summary !== ""
        text: vm.summary
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: colors.secondaryText
        FormPalette { id: colors }
    }
}
