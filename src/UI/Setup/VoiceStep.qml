import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The voice page: the engines warming up (with a failed start's way out)
// until they are ready, then the speech downloads.
Item {
    id: page
    objectName: "voiceStep"

    // An AppModel.
    required property QtObject model
    // A ModelDownloads.
    required property QtObject downloads
    property bool preview: false

    signal skipRequested()

    function defaultAction() {
        if (face.item && face.item.defaultAction)
            face.item.defaultAction();
    }

    VoiceStepModel {
        id: vm
        model: page.model
        preview: page.preview
    }

    Loader {
        id: face
        anchors.fill: parent
        sourceComponent: vm.showsDownloads ? downloadFace : warmUpFace
    }

    Component {
        id: downloadFace
        SpeechDownloadStep {
            model: page.model
            downloads: page.downloads
            preview: page.preview
            onSkipRequested: page.skipRequested()
        }
    }

    Component {
        id: warmUpFace
        ColumnLayout {
            objectName: "warmUpPage"
            spacing: 24

            StepHeader {
                Layout.fillWidth: true
                title: vm.title
                text: vm.text
            }

            RowLayout {
                spacing: 28

                PresenceOrbView {
                    objectName: "warmUpOrb"
                    Layout.preferredWidth: 150
                    Layout.preferredHeight: 150
                    mode: 3 // thinking
                }

                ColumnLayout {
                    spacing: 12
                    Repeater {
                        model: vm.steps
                        RowLayout {
                            id: stepRow
                            required property string name
                            required property int status // pending, loading, done, failed
                            objectName: "warmStep_" + name
                            spacing: 10

                            Item {
                                implicitWidth: 18
                                implicitHeight: 18
                                SmallSpinner {
                                    anchors.fill: parent
                                    visible: stepRow.status === 1
                                    color: Theme.ink
                                }
                                SymbolIcon {
                                    anchors.fill: parent
                                    visible: stepRow.status !== 1
                                    name: ["circle", "", "checkmark.circle.fill", "exclamationmark.triangle.fill"][stepRow.status]
                                    color: stepRow.status === 0
                                           ? Qt.rgba(Theme.inkSoft.r, Theme.inkSoft.g, Theme.inkSoft.b, 0.5)
                                           : stepRow.status === 2 ? Theme.teal : Theme.amber
                                }
                            }
                            Text {
                                text: stepRow.name
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                color: stepRow.status === 0 ? Theme.inkSoft : Theme.ink
                            }
                        }
                    }
                }
            }

            ProblemLabel {
                objectName: "startProblem"
                Layout.fillWidth: true
                visible: vm.failed
                message: vm.failure
            }

            PrimaryButton {
                objectName: "tryAgainButton"
                visible: vm.failed
                text: "Try Again"
                onClicked: vm.tryAgain()
            }

            Item { Layout.fillHeight: true }
        }
    }
}
