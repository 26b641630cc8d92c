import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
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

    StepHeader {
        Layout.fillWidth: true
        title: "Welcome to KOLU"
        text: "Talk to KOLU and it answers out loud, and draws what it explains. Sign in with your Google account to start."
    }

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
