import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// Who is signed in, and signing out; before sign-in, the way to it.
FormSection {
    id: section

    // The form's SettingsPaneModel.
    required property QtObject pane

    objectName: "accountSection"
    header: "Account"
    footer: "During the pilot, your questions, KOLU's answers and any errors are saved with your account to help improve KOLU."

    FormRow {
        label: section.pane.accountLabel

        FormValue {
            objectName: "accountEmail"
            text: section.pane.accountEmail
        }
        FormButton {
            objectName: "signOutButton"
            visible: section.pane.accountSignedIn
            text: "Sign Out"
            onClicked: section.pane.signOut()
        }
        FormButton {
            objectName: "signInButton"
            visible: !section.pane.accountSignedIn
            text: "Sign In..."
            onClicked: section.pane.signIn()
        }
    }
}
