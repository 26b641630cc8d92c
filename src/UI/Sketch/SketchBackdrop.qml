import QtQuick

// The dark board a sketch is drawn on where nothing shows through it.
Rectangle {
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.rgba(0.035, 0.05, 0.1, 1) }
        GradientStop { position: 1; color: Qt.rgba(0.06, 0.08, 0.15, 1) }
    }
}
