import QtQuick
import QtQuick.Controls.Basic

// A push button in the desktop's colours, for the settings form.
Button {
    id: control

    FormPalette { id: colors }

    font.pixelSize: 13
    leftPadding: 12
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4

    contentItem: Text {
        text: control.text
        font: control.font
        color: colors.controlText
        opacity: control.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 26
        radius: 6
        color: control.down ? Qt.darker(colors.control, 1.12) : colors.control
        border.color: colors.border
        border.width: 1
        opacity: control.enabled ? 1 : 0.6
    }
}
