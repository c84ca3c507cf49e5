.pragma library

// The analogue cell's arithmetic: which face a channel gets, where a value points, the cell's
// title and the size of its title box. Pure functions, so table tests reach them without a window.

const scaleFaces = ["rudder", "aws", "tws", "bsp", "depth", "rpm"]

// The face a cell shows: the first rule that holds, by channel or by the face the cell's
// override names ("" for none). The compass needs a cell that shows one channel only.
function faceFor(channel, overrideFace, channelCount) {
    const c = channel
    const o = overrideFace
    if (([73, 233, 234].indexOf(c) >= 0 && channelCount <= 1) || o === "compass")
        return "compass"
    if (c === 81 || o === "awa")
        return "awa"
    if (c === 89 || o === "twa")
        return "twa"
    if (c === 109 || o === "twd")
        return "twd"
    if (c === 11 || o === "rudder")
        return "rudder"
    if (c === 85 || o === "tws")
        return "tws"
    if (c === 86)
        return "tws"
    if (c === 77 || c === 79)
        return "aws"
    if (c === 65)
        return "bsp"
    if ([193, 194, 195].indexOf(c) >= 0 || o === "depth")
        return "depth"
    // Bits 5 to 7 carry the engine instance.
    if ((c & 0xFF1F) === 0x0A00 || o === "rpm")
        return "rpm"
    if (o === "prop")
        return "prop"
    return "clock"
}

// Scale faces move the needle along the scale; the others take the shorter way round.
function isScale(face) {
    return scaleFaces.indexOf(face) >= 0
}

function hasDigit(text) {
    return /[0-9]/.test(text)
}

// The angle in degrees, clockwise from the top, at which a value stands on a face; dial is the
// face item with its stops and scale, or null while none is loaded.
function targetAngle(face, value, dial) {
    let v = value
    if (dial) {
        if (!isNaN(dial.deadstopLow))
            v = Math.max(v, dial.deadstopLow)
        if (!isNaN(dial.deadstopHigh))
            v = Math.min(v, dial.deadstopHigh)
    }
    if (face === "compass")
        return 360 - v
    if (face === "depth")
        return v <= 10 ? -120 + 12 * v : (Math.min(v, 110) - 10) * 120 / 90
    if (dial)
        return dial.offset + v * dial.multiplier
    return v
}

// The angle a direction dial moves to from the angle it shows now: the shorter way to the target,
// a half turn anticlockwise, never folded into one turn (% keeps the sign, as the step needs).
function stepTo(shown, target) {
    return shown + ((((target - shown) % 360) + 540) % 360) - 180
}

function enginePrefix(heading) {
    const first = heading.charAt(0)
    return /^[0-9PS]$/.test(first) ? first : " "
}

// The cell's title, at most six characters.
function title(channel, heading) {
    const fixed = {
        81: "AWA   ", 89: "TWA   ", 11: "RUDDER", 85: "TWS KT", 86: "TWS MS", 77: "AWS KT", 79: "AWS MS",
        65: "BSP KT", 233: "COG \u00b0T", 234: "COG \u00b0M", 193: "DPTH M", 194: "DPTH f", 195: "DPTH F"
    }
    if (channel === 73)
        return "HDG " + heading.slice(-2)
    if (channel === 109)
        return "TWD " + heading.slice(-2)
    if (fixed[channel] !== undefined)
        return fixed[channel]
    const prefix = enginePrefix(heading)
    switch (channel & 0xFF1F) {
    case 0x0A00: return "RPM " + prefix + " "
    case 0x0A01: case 0x0A02: return "ENG " + prefix + " "
    case 0x0A03: case 0x0A04: return "CLNT " + prefix
    case 0x0A05: case 0x0A06: return "TRAN " + prefix
    case 0x0A07: return "FUEL " + prefix
    case 0x0A0A: return "LOAD " + prefix
    case 0x0A0E: return "XHST " + prefix
    }
    return heading.substring(0, 6)
}

// The text whose shape sizes the title and value boxes: the value's own shape once it is long.
function measureText(text) {
    return text.length > 5 ? text.replace(/[0-9]/g, "0") : "000.0"
}

// Width of the title box in a cell of width w and height h holding a dial of radius r: the box's
// bottom-right corner lies where the line from the cell's corner, at the text's aspect, first
// meets the dial; a line that misses the dial gives the band above (tall cell) or beside it.
function titleWidth(w, h, r, aspect) {
    const a = aspect * aspect + 1
    const b = -w - aspect * h
    const c = (h * h + w * w) / 4 - r * r
    const x = (-b - Math.sqrt(b * b - 4 * a * c)) / (2 * a)
    if (!isNaN(x))
        return x
    const maxWidth = h > w ? w : w / 2 - r
    const maxHeight = h > w ? h / 2 - r : h
    return maxWidth * aspect > maxHeight ? maxHeight / aspect : maxWidth
}
