import QtQuick
import QtQuick.Controls.Basic
import app.kolu.ui

// The quiet outlined capsule of a window's other actions.
Button {
    id: control

    font.pixelSize: 14
    font.weight: Font.Medium
    leftPadding: 16
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
    implicitHeight: Math.max(34, implicitContentHeight)

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: 34
        radius: height / 2
        color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, control.down ? 0.9 : 0.5)
        border.color: Theme.hairline
        border.width: 1
    }
}
