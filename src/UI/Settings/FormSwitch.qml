import QtQuick
import QtQuick.Controls.Basic

// An on/off switch in the desktop's accent colour, for the settings form.
Switch {
    id: control

    FormPalette { id: colors }

    padding: 0
    spacing: 0
    // The look is the indicator alone: it is also what takes clicks.
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? colors.accent : colors.separator
        border.color: control.checked ? colors.accent : colors.border
        opacity: control.enabled ? 1 : 0.45

        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.12)
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }

    contentItem: Item {}
}
