import QtQuick
import app.kolu.ui

// A drawn fn key with its globe, for the gesture tiles.
Item {
    implicitWidth: 46
    implicitHeight: 44
    Accessible.ignored: true

    // The key's lower edge.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.5)
    }
    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.canvasBottom
        border.width: 1.5
        border.color: Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.7)
    }
    Text {
        x: 8
        y: 6
        text: "fn"
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.Medium
        color: Theme.ink
    }
    SymbolIcon {
        x: 8
        y: parent.height - 6 - 11
        width: 11
        height: 11
        name: "globe"
        color: Theme.ink
    }
}
