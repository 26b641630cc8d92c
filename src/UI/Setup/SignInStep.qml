import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import app.kolu.ui

// The first page: one button that starts the Google sign-in, what went wrong
// last time, and what the pilot keeps. Signing in moves the window on.
ColumnLayout {
    id: page
    objectName: "signInStep"

    // An Account.
    required property QtObject account

    function defaultAction() {
        if (signInButton.enabled)
            signInButton.clicked();
    }

    spacing: 26

    // Closing the window while the browser is out ends that sign-in.
    Connections {
        target: page.Window.window
        function onClosing() { page.account.cancelSignIn(); }
    }
    Component.onDestruction: {
        if (page.account)
            page.account.cancelSignIn();
    }

    StepHeader {
        Layout.fillWidth: true
        title: "Welcome to KOLU"
        text: "Talk to KOLU and it answers out loud, and draws what it explains. Sign in with your Google account to start."
    }

    RowLayout {
        spacing: 10

        PrimaryButton {
            id: signInButton
            objectName: "signInButton"
            readonly property bool waiting: page.account.isSigningIn
            enabled: !waiting
            text: waiting ? "Waiting for Google..." : "Continue with Google"
            onClicked: page.account.startSignIn()

            contentItem: Item {
                implicitWidth: label.implicitWidth + 26
                implicitHeight: label.implicitHeight
                SmallSpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    visible: signInButton.waiting
                    color: Theme.amberInk
                }
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    visible: !signInButton.waiting
                    name: "person.crop.circle"
                    color: Theme.amberInk
                }
                Text {
                    id: label
                    x: 26
                    anchors.verticalCenter: parent.verticalCenter
                    text: signInButton.text
                    textFormat: Text.PlainText
                    font: signInButton.font
                    color: Theme.amberInk
                }
            }
        }

        SecondaryButton {
            objectName: "signInCancel"
            visible: signInButton.waiting
            text: "Cancel"
            onClicked: page.account.cancelSignIn()
        }
    }

    // While waiting: the address, to open by hand when no browser came.
    ColumnLayout {
        objectName: "signInAddress"
        Layout.fillWidth: true
        visible: signInButton.waiting
        spacing: 6

        Text {
            Layout.fillWidth: true
            text: "If your browser did not open, copy this address into it:"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.inkSoft
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: addressField
                objectName: "signInAddressField"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                text: page.account.signInAddress
                font.pixelSize: 12
                color: Theme.ink
                background: Rectangle {
                    radius: 6
                    color: Theme.surface
                    border.color: Theme.hairline
                }
            }
            SecondaryButton {
                objectName: "signInCopyAddress"
                text: copied ? "Copied" : "Copy"
                property bool copied: false
                onClicked: {
                    addressField.selectAll();
                    addressField.copy();
                    addressField.deselect();
                    copied = true;
                }
            }
        }
    }

    ProblemLabel {
        objectName: "signInProblem"
        Layout.fillWidth: true
        visible: page.account.problem !== ""
        message: page.account.problem
    }

    Item { Layout.fillHeight: true }

    SetupCard {
        symbol: "lock.shield"
        Text {
            text: "What the pilot keeps"
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Theme.ink
        }
        Text {
            Layout.fillWidth: true
            text: "KOLU saves your questions, its answers and any errors with your account so we can learn what to improve. Your voice never leaves this computer."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.inkSoft
        }
    }
}
