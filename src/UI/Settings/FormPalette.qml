import QtQuick

// The colours of the settings form, all taken from the desktop's palette:
// the form follows the platform's look, not KOLU's own theme.
QtObject {
    readonly property SystemPalette system: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property color background: system.window
    readonly property color box: system.base
    readonly property color text: system.windowText
    readonly property color secondaryText: Qt.rgba(text.r, text.g, text.b, 0.6)
    readonly property color separator: Qt.rgba(text.r, text.g, text.b, 0.12)
    readonly property color border: Qt.rgba(text.r, text.g, text.b, 0.16)
    readonly property color accent: system.highlight
    readonly property color control: system.button
    readonly property color controlText: system.buttonText
    readonly property color warning: "#e8780c"
    readonly property color success: "#2fb166"
}
