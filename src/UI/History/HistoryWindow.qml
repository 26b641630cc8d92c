import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import app.kolu.ui

// The history window: the saved conversations on the left, newest first,
// and the transcript of the selected one on the right. The live
// conversation is followed as it is spoken. Rows can be continued or
// deleted from their menu; the toolbar clears everything after asking.
Window {
    id: window

    // The HistoryListModel: the conversations, the selection and its transcript.
    required property QtObject history
    // The app shell (showReplay for the transcript's replay buttons).
    required property QtObject shell

    readonly property QtObject transcript: history ? history.transcript : null

    title: "KOLU History"
    width: 960
    height: 640
    minimumWidth: 720
    minimumHeight: 480
    color: Theme.canvasBottom

    Component.onCompleted: {
        if (transcript)
            transcript.shell = window.shell;
        history.selectInitial();
    }
    // Called by the shell each time the window comes up, not only the first:
    // with nothing selected, the newest conversation is.
    function appear() {
        history.selectInitial();
    }

    // The relative dates move on while the window is open.
    Timer {
        interval: 30000
        repeat: true
        running: window.visible
        onTriggered: window.history.refreshTimes()
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        handle: Rectangle {
            implicitWidth: 1
            color: Theme.hairline
        }

        // --- The list of conversations ---
        Rectangle {
            id: sidebar
            objectName: "historySidebar"
            SplitView.minimumWidth: 200
            SplitView.preferredWidth: 250
            SplitView.maximumWidth: 340
            color: Theme.canvasBottom

            ListView {
                id: conversations
                objectName: "historyList"
                anchors.fill: parent
                model: window.history
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                header: Text {
                    width: conversations.width
                    leftPadding: 16
                    topPadding: 14
                    bottomPadding: 6
                    text: "Conversations"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: Theme.inkSoft
                }

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string id
                    required property string title
                    required property string createdText
                    required property bool canContinue

                    readonly property bool selected: window.history.selectedID === id

                    objectName: "historyRow"
                    width: conversations.width
                    height: rowText.implicitHeight + 16
                    color: selected ? Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.28)
                                    : hover.hovered ? Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.35)
                                                    : "transparent"
                    radius: 6

                    Column {
                        id: rowText
                        x: 16
                        y: 8
                        width: parent.width - 32
                        spacing: 2
                        Text {
                            objectName: "historyRowTitle"
                            width: parent.width
                            text: row.title
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: Theme.ink
                        }
                        Text {
                            width: parent.width
                            text: row.createdText
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: Theme.inkSoft
                        }
                    }

                    HoverHandler { id: hover }

                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onPressed: (mouse) => {
                            window.history.selectedID = row.id;
                            if (mouse.button === Qt.RightButton)
                                rowMenu.popup(row, mouse.x, mouse.y);
                        }
                    }

                    Menu {
                        id: rowMenu
                        objectName: "historyRowMenu"
                        MenuItem {
                            objectName: "historyRowContinue"
                            text: "Continue this conversation"
                            enabled: row.canContinue
                            onTriggered: window.history.resume(row.id)
                        }
                        MenuItem {
                            objectName: "historyRowDelete"
                            text: "Delete"
                            onTriggered: window.history.deleteConversation(row.id)
                        }
                    }
                }
            }

            Text {
                objectName: "historyListEmpty"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: window.history.count === 0
                text: "Your conversations will appear here."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Theme.inkSoft
            }
        }

        // --- The detail ---
        Item {
            id: detail
            objectName: "historyDetail"
            SplitView.fillWidth: true

            ThemeBackground { anchors.fill: parent }

            // The toolbar.
            Item {
                id: toolbar
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: Math.max(52, storeProblem.implicitHeight + 16)

                // Why earlier conversations are missing, and where they are kept.
                Text {
                    id: storeProblem
                    objectName: "historyStoreProblem"
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: clearButton.left
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text.length > 0
                    text: window.history.storeProblem
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Theme.ink
                }

                SecondaryButton {
                    id: clearButton
                    objectName: "historyClear"
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Clear History"
                    enabled: window.history.count > 0
                    opacity: enabled ? 1 : 0.5
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.text: "Delete every saved conversation"
                    onClicked: confirmClear.open()
                }
            }

            TranscriptView {
                id: transcriptView
                objectName: "historyTranscript"
                anchors.top: toolbar.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: continueBar.top
                visible: window.transcript && window.transcript.count > 0
                transcript: window.transcript
            }

            Column {
                objectName: "historyEmpty"
                anchors.centerIn: parent
                width: Math.min(parent.width - 80, 420)
                spacing: 8
                visible: !transcriptView.visible
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Nothing here yet"
                    font.pixelSize: 22
                    color: Theme.ink
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Hold fn or Right Ctrl in any app and ask KOLU to explain anything."
                    font.pixelSize: 13
                    color: Theme.inkSoft
                }
            }

            Item {
                id: continueBar
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: shown ? continueButton.implicitHeight + 24 : 0
                readonly property bool shown: transcriptView.visible && window.history.canContinueSelected

                PrimaryButton {
                    id: continueButton
                    objectName: "historyContinue"
                    anchors.centerIn: parent
                    visible: continueBar.shown
                    text: "Continue this conversation"
                    onClicked: window.history.resume(window.history.selectedID)
                }
            }
        }
    }

    Dialog {
        id: confirmClear
        objectName: "historyConfirmClear"
        x: (window.width - width) / 2
        y: (window.height - height) / 2
        width: 360
        modal: true
        title: "Clear all history?"
        padding: 20

        background: Rectangle {
            radius: 12
            color: Theme.surface
            border.color: Theme.hairline
        }
        header: Text {
            leftPadding: 20
            rightPadding: 20
            topPadding: 20
            text: confirmClear.title
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        contentItem: Text {
            text: "Every saved conversation and drawing will be deleted. This cannot be undone."
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.inkSoft
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            rightPadding: 20
            bottomPadding: 20
            spacing: 10
            PrimaryButton {
                objectName: "historyConfirmClearButton"
                text: "Clear History"
                onClicked: {
                    confirmClear.close();
                    window.history.clearAll();
                }
            }
            SecondaryButton {
                objectName: "historyConfirmCancel"
                text: "Cancel"
                onClicked: confirmClear.close()
            }
        }
    }
}
