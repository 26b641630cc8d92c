import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// One talk-key gesture on the try-it page: the key, its name, what it does.
Rectangle {
    id: tile

    property string title
    property string text

    implicitHeight: column.implicitHeight + 32
    radius: 14
    color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.7)
    border.width: 1
    border.color: Theme.hairline
    Accessible.role: Accessible.StaticText
    Accessible.name: title + ". " + text

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: tile.width - 32
        spacing: 10

        FnKeycap {}
        Text {
            Layout.fillWidth: true
            text: tile.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: Theme.ink
            Accessible.ignored: true
        }
        Text {
            Layout.fillWidth: true
            text: tile.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Theme.inkSoft
            Accessible.ignored: true
        }
    }
}
