import QtQuick
import QtQuick.Controls.Basic
import app.kolu.ui

// The filled amber capsule of a window's main action.
Button {
    id: control

    font.pixelSize: 14
    font.weight: Font.DemiBold
    leftPadding: 20
    rightPadding: 20
    topPadding: 0
    bottomPadding: 0
    implicitHeight: Math.max(36, implicitContentHeight)
    scale: down ? 0.98 : 1

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.amberInk
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Item {
        implicitHeight: 36
        // The glow under the capsule: its blurred shadow, 2 below it.
        CapsuleShadow {
            x: -radius
            y: -radius + 2
            width: parent.width + 2 * radius
            height: parent.height + 2 * radius
            radius: 12
            color: Theme.amber
            opacity: control.down ? 0.15 : 0.35
        }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: Theme.amber
            opacity: control.enabled ? 1 : 0.4
        }
    }
}
