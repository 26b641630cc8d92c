import QtQuick

// A fixed value at the right of a form row, in the secondary colour.
Text {
    FormPalette { id: colors }

    textFormat: Text.PlainText
    font.pixelSize: 13
    color: colors.secondaryText
}
