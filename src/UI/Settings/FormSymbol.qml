import QtQuick

// The two pictograms only the settings form uses, "info.circle" and
// "mic.slash", drawn in `color` on a 24-unit grid.
Canvas {
    id: icon

    property string name
    property color color: "black"

    implicitWidth: 15
    implicitHeight: 15
    antialiasing: true
    Accessible.ignored: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const side = Math.min(width, height);
        if (side <= 0)
            return;
        ctx.translate((width - side) / 2, (height - side) / 2);
        ctx.scale(side / 24, side / 24);
        ctx.fillStyle = icon.color;
        ctx.strokeStyle = icon.color;
        ctx.lineCap = "round";
        ctx.lineJoin = "round";
        ctx.lineWidth = 1.8;

        switch (icon.name) {
        case "info.circle":
            ctx.beginPath();
            ctx.arc(12, 12, 10, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.lineWidth = 2.2;
            ctx.beginPath();
            ctx.moveTo(12, 11);
            ctx.lineTo(12, 17);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 7.4, 1.3, 0, 2 * Math.PI);
            ctx.fill();
            break;
        case "mic.slash":
            ctx.beginPath();
            ctx.roundedRect(8.5, 2.5, 7, 12, 3.5, 3.5);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(5, 11);
            ctx.bezierCurveTo(5, 15, 8, 18, 12, 18);
            ctx.bezierCurveTo(16, 18, 19, 15, 19, 11);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(12, 18);
            ctx.lineTo(12, 21.5);
            ctx.moveTo(8.5, 21.5);
            ctx.lineTo(15.5, 21.5);
            ctx.stroke();
            ctx.lineWidth = 2.2;
            ctx.beginPath();
            ctx.moveTo(3.5, 3.5);
            ctx.lineTo(20.5, 20.5);
            ctx.stroke();
            break;
        default:
            break;
        }
    }
}
