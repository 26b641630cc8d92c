import QtQuick
import QtQuick.Layouts

// The hairline between two rows of a form section.
Rectangle {
    FormPalette { id: colors }

    Layout.fillWidth: true
    Layout.rightMargin: -14
    implicitHeight: 1
    color: colors.separator
}
