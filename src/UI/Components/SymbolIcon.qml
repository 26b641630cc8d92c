import QtQuick

// One of the few small pictograms the windows use, drawn in `color` on a
// 24-unit grid scaled to the item's smaller side: "checkmark",
// "checkmark.circle.fill", "circle", "exclamationmark.triangle.fill",
// "person.crop.circle", "lock.shield", "waveform", "keyboard", "globe",
// "sparkles", "info.circle", "mic.slash". An unknown name draws nothing.
Canvas {
    id: icon

    property string name
    property color color: "black"

    implicitWidth: 18
    implicitHeight: 18
    antialiasing: true
    Accessible.ignored: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function star(ctx, cx, cy, r) {
        ctx.beginPath();
        ctx.moveTo(cx, cy - r);
        ctx.quadraticCurveTo(cx + r * 0.14, cy - r * 0.14, cx + r, cy);
        ctx.quadraticCurveTo(cx + r * 0.14, cy + r * 0.14, cx, cy + r);
        ctx.quadraticCurveTo(cx - r * 0.14, cy + r * 0.14, cx - r, cy);
        ctx.quadraticCurveTo(cx - r * 0.14, cy - r * 0.14, cx, cy - r);
        ctx.closePath();
        ctx.fill();
    }

    function check(ctx) {
        ctx.beginPath();
        ctx.moveTo(6.5, 12.5);
        ctx.lineTo(10.3, 16.2);
        ctx.lineTo(17.5, 8.2);
        ctx.stroke();
    }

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
        case "checkmark":
            ctx.lineWidth = 3.2;
            ctx.beginPath();
            ctx.moveTo(4.5, 12.8);
            ctx.lineTo(9.8, 18);
            ctx.lineTo(19.5, 6.5);
            ctx.stroke();
            break;
        case "checkmark.circle.fill":
            ctx.beginPath();
            ctx.arc(12, 12, 11, 0, 2 * Math.PI);
            ctx.fill();
            ctx.globalCompositeOperation = "destination-out";
            ctx.lineWidth = 2.6;
            check(ctx);
            break;
        case "circle":
            ctx.lineWidth = 1.6;
            ctx.beginPath();
            ctx.arc(12, 12, 10, 0, 2 * Math.PI);
            ctx.stroke();
            break;
        case "exclamationmark.triangle.fill":
            ctx.lineWidth = 2.4;
            ctx.beginPath();
            ctx.moveTo(12, 2.8);
            ctx.lineTo(22, 20.5);
            ctx.lineTo(2, 20.5);
            ctx.closePath();
            ctx.fill();
            ctx.stroke();
            ctx.globalCompositeOperation = "destination-out";
            ctx.lineWidth = 2.4;
            ctx.beginPath();
            ctx.moveTo(12, 9);
            ctx.lineTo(12, 14);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 17.4, 1.35, 0, 2 * Math.PI);
            ctx.fill();
            break;
        case "person.crop.circle":
            ctx.lineWidth = 1.7;
            ctx.beginPath();
            ctx.arc(12, 12, 10.2, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.beginPath();
            ctx.arc(12, 9.6, 3.6, 0, 2 * Math.PI);
            ctx.fill();
            ctx.beginPath();
            ctx.arc(12, 12, 9.4, 0, 2 * Math.PI);
            ctx.clip();
            ctx.beginPath();
            ctx.ellipse(5, 15, 14, 10);
            ctx.fill();
            break;
        case "lock.shield":
            ctx.lineWidth = 1.7;
            ctx.beginPath();
            ctx.moveTo(12, 2.2);
            ctx.lineTo(20, 5.2);
            ctx.lineTo(20, 11);
            ctx.bezierCurveTo(20, 16, 16.6, 19.8, 12, 21.8);
            ctx.bezierCurveTo(7.4, 19.8, 4, 16, 4, 11);
            ctx.lineTo(4, 5.2);
            ctx.closePath();
            ctx.stroke();
            ctx.beginPath();
            ctx.roundedRect(8.6, 11, 6.8, 5.4, 1.2, 1.2);
            ctx.fill();
            ctx.lineWidth = 1.6;
            ctx.beginPath();
            ctx.arc(12, 10.6, 2.2, Math.PI, 2 * Math.PI);
            ctx.stroke();
            break;
        case "waveform": {
            ctx.lineWidth = 2;
            const heights = [5, 11, 17, 9, 14, 7, 4];
            for (let i = 0; i < heights.length; ++i) {
                const x = 3 + i * 3;
                ctx.beginPath();
                ctx.moveTo(x, 12 - heights[i] / 2);
                ctx.lineTo(x, 12 + heights[i] / 2);
                ctx.stroke();
            }
            break;
        }
        case "keyboard":
            ctx.lineWidth = 1.6;
            ctx.beginPath();
            ctx.roundedRect(1.8, 5.5, 20.4, 13, 2.6, 2.6);
            ctx.stroke();
            for (let row = 0; row < 2; ++row) {
                for (let col = 0; col < 5; ++col)
                    ctx.fillRect(4.6 + col * 3.3, 8.4 + row * 3, 1.8, 1.8);
            }
            ctx.beginPath();
            ctx.roundedRect(7.5, 14.6, 9, 1.8, 0.9, 0.9);
            ctx.fill();
            break;
        case "globe":
            ctx.lineWidth = 1.5;
            ctx.beginPath();
            ctx.arc(12, 12, 10, 0, 2 * Math.PI);
            ctx.stroke();
            ctx.beginPath();
            ctx.ellipse(7.6, 2, 8.8, 20);
            ctx.stroke();
            ctx.beginPath();
            ctx.moveTo(2, 12);
            ctx.lineTo(22, 12);
            ctx.moveTo(3.6, 7);
            ctx.lineTo(20.4, 7);
            ctx.moveTo(3.6, 17);
            ctx.lineTo(20.4, 17);
            ctx.stroke();
            break;
        case "sparkles":
            star(ctx, 9.5, 13.5, 8);
            star(ctx, 18.5, 5.5, 4);
            star(ctx, 19, 18.5, 2.6);
            break;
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
