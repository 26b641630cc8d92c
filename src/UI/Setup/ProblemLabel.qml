import QtQuick
import QtQuick.Layouts
import app.kolu.ui

// A failure sentence in amber beside a warning sign, shown whole.
RowLayout {
    property string message

    spacing: 8

    SymbolIcon {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        implicitWidth: 15
        implicitHeight: 15
        name: "exclamationmark.triangle.fill"
        color: Theme.amber
    }
    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: parent.message
        font.pixelSize: 13
        color: Theme.amber
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
