import QtQuick
import QtQuick.Layouts

// One group of the settings form: a small header, the rows in a rounded box
// and an optional footer under it.
ColumnLayout {
    id: section

    property string header
    property string footer
    // The rows; FormDivider between them draws the hairline.
    default property alias rows: box.data
    // More footer lines, above `footer`.
    property alias footerContent: footerColumn.data

    spacing: 6

    FormPalette { id: colors }

    Text {
        Layout.leftMargin: 12
        visible: section.header !== ""
        text: section.header
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: colors.secondaryText
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight + 20
        radius: 8
        color: colors.box
        border.color: colors.border
        border.width: 1

        ColumnLayout {
            id: box
            x: 14
            y: 10
            width: parent.width - 28
            spacing: 10
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        spacing: 6

        ColumnLayout {
            id: footerColumn
            Layout.fillWidth: true
            spacing: 6
        }
        FormCaption {
            Layout.fillWidth: true
            visible: section.footer !== ""
            text: section.footer
        }
    }
}
