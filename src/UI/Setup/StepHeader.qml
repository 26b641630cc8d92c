import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// The heading that starts every setup page: a title over a sentence or two.
ColumnLayout {
    property string title
    property string text

    spacing: 10

    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: parent.title
        font.pixelSize: 28
        font.weight: Font.DemiBold
        color: Theme.ink
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: parent.text
        font.pixelSize: 15
        lineHeightMode: Text.FixedHeight
        lineHeight: 21
        color: Theme.inkSoft
    }
}
