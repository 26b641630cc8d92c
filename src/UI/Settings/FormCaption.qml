import QtQuick
import QtQuick.Layouts

// Small secondary text of the settings form: footers and notes.
Text {
    FormPalette { id: colors }

    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 11
    lineHeight: 1.1
    color: colors.secondaryText
}
