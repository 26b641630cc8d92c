import QtQuick
import QtQuick.Layouts

// A labelled row of the settings form: the label on the left, the row's
// control or value on the right.
RowLayout {
    id: row

    property string label
    default property alias content: trailing.data

    Layout.fillWidth: true
    Layout.minimumHeight: 24
    spacing: 12

    FormPalette { id: colors }

    Text {
        objectName: "rowLabel"
        Layout.fillWidth: true
        text: row.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: 13
        color: colors.text
    }

    RowLayout {
        id: trailing
        spacing: 10
    }
}
