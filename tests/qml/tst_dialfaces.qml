import QtQuick
import QtTest
import VYR

// The dial faces and overlays as the analogue cell shows them: probed pixel by pixel in a large
// and a small cell, and photographed across their ranges.
DialTestCase {
    id: testCase
    name: "DialFaces"
    when: windowShown

    readonly property string cellColour: "#2040a0"
    readonly property var colours: ({
        data: "#ffffff", disc: "#000000", needle: "#ff00ff", cell: cellColour,
        red: "#db1500", engineRed: "#ff0000", green: "#00892c"
    })

    function range(from, to, step) {
        const out = []
        for (let v = from; v <= to + 1e-9; v += step)
            out.push(v)
        return out
    }

    // Every face: how a cell gets it, its mark angles, its bands (angle ranges at the ring's
    // middle), numeral centres, and where it leaves the ring empty.
    readonly property var faces: ({
        AWS: { channel: 77, size: 566, props: [-120, 4.8, 0, 55], marks: range(0, 50, 2).map(v => -120 + 4.8 * v),
               numerals: [[-119.6, 0.697, 1], [-72.2, 0.658, 2], [-23.2, 0.668, 2], [22.8, 0.666, 2], [72.1, 0.655, 2], [121.5, 0.659, 2]],
               empty: [[180, 0.874], [0, 0.874]] },
        TWS: { channel: 85, size: 566, props: [-120, 4.8, 0, 55], marks: range(0, 50, 2).map(v => -120 + 4.8 * v),
               numerals: [[-119.6, 0.697, 1], [-72.2, 0.658, 2], [22.8, 0.666, 2], [121.5, 0.659, 2]], empty: [[180, 0.874], [0, 0.874]] },
        BSP: { channel: 65, size: 566, props: [-120, 16, 0, 16], marks: range(0, 15, 1).map(v => -120 + 16 * v),
               numerals: [[-119.8, 0.693, 1], [-71.7, 0.697, 1], [-24.2, 0.683, 1], [24.4, 0.684, 1], [70.4, 0.656, 2], [121.7, 0.659, 2]],
               empty: [[180, 0.874], [0, 0.874]] },
        RPM: { channel: 0x0A00, size: 566, props: [-120, 4.8, 0, 55], marks: range(0, 50, 2).map(v => -120 + 4.8 * v),
               numerals: [[-119.6, 0.697, 1], [-23.2, 0.668, 2], [121.5, 0.659, 2], [0, 0.224, 3]], empty: [[180, 0.874]],
               bands: [[52.8, 120, "engineRed"]] },
        Depth: { channel: 193, size: 566, props: [0, 1, 0, 110],
                 marks: range(0, 10, 1).map(d => -120 + 12 * d).concat(range(20, 100, 10).map(d => (d - 10) * 4 / 3)),
                 numerals: [[-119.5, 0.691, 1], [-60.6, 0.697, 1], [0.5, 0.686, 2], [52.2, 0.655, 2], [123.1, 0.623, 3]],
                 empty: [[180, 0.874], [150, 0.874], [-150, 0.874]], bands: [[-120, -84, "red"]] },
        Rudder: { channel: 11, size: 258, props: [180, -3, -41, 41], marks: range(-40, 40, 5).map(v => 180 - 3 * v),
                  numerals: [[150.4, 0.671, 2], [119.2, 0.652, 2], [90.2, 0.661, 2], [210.7, 0.678, 2], [240.8, 0.651, 2], [269.8, 0.665, 2]],
                  empty: [[0, 0.874], [330, 0.874], [30, 0.874]], bands: [[60, 180, "green"], [180, 300, "red"]] },
        Prop: { channel: 101, override: Backend.PROP, size: 258, props: [0, 2, -35, 95], marks: range(-30, 90, 5).map(v => 2 * v),
                numerals: [[-60.3, 0.687, 2], [0, 0.669, 1], [60, 0.681, 2], [119.5, 0.677, 2], [180, 0.670, 2]],
                empty: [[200, 0.874], [230, 0.874], [260, 0.874], [290, 0.874]] },
        AWA: { channel: 81, size: 258, props: [0, 1, NaN, NaN], marks: range(0, 350, 10), numerals: [], empty: [],
               bands: [[20, 50, "green"], [310, 340, "red"]], hull: true },
        TWA: { channel: 89, size: 258, props: [0, 1, NaN, NaN], marks: range(0, 350, 10), numerals: [], empty: [],
               bands: [[60, 120, "green"], [240, 300, "red"]], hull: true },
        TWD: { channel: 109, size: 258, props: [0, 1, NaN, NaN], marks: range(0, 350, 10),
               numerals: [[359.9, 0.626, 1], [29.2, 0.676, 3], [90.3, 0.646, 1], [149.5, 0.674, 3], [180.2, 0.627, 1], [269.7, 0.622, 1.5]],
               empty: [] },
        Compass: { channel: 73, size: 258, props: [0, 1, NaN, NaN], marks: range(0, 350, 10), numerals: [], empty: [], hull: true },
        Clock: { channel: 100, size: 258, props: [0, 1, NaN, NaN], marks: range(0, 330, 30), numerals: [],
                 empty: [[10, 0.874], [45, 0.874], [200, 0.874]] },
    })

    function inBand(face, angle) {
        for (const b of (faces[face].bands || [])) {
            const a = ((angle - b[0]) % 360 + 360) % 360
            if (a >= 0 && a <= b[1] - b[0])
                return true
        }
        return false
    }

    // Probes of the marks, the disc between them, the empty parts, the numerals and the corners,
    // leaving out what the needle at its angle covers.
    function staticProbes(face, needle) {
        const f = faces[face]
        const clear = a => Math.abs(((a - needle) % 360 + 540) % 360 - 180) > 6
        const probes = []
        for (const a of f.marks.filter(clear))
            probes.push({ a: a, r: 0.874, colour: "data", what: "mark" })
        for (let i = 0; i + 1 < f.marks.length; ++i) {
            const a = (f.marks[i] + f.marks[i + 1]) / 2
            if (clear(a) && !inBand(face, a))
                probes.push({ a: a, r: 0.874, colour: "disc", what: "between marks" })
        }
        for (const e of f.empty.filter(e => clear(e[0])))
            probes.push({ a: e[0], r: e[1], half: [0.02, 0.02], ink: false, what: "empty ring" })
        for (const n of f.numerals.filter(n => clear(n[0])))
            probes.push({ a: n[0], r: n[1], half: [0.04 * n[2], 0.055], ink: true, what: "figure" })
        for (const a of [45, 135])
            probes.push({ a: a, r: 1.3, colour: "cell", what: "corner", fixed: true })
        return probes
    }

    function needleProbes(angle) {
        return [{ a: angle, r: 0.3, colour: "needle", what: "needle" }, { a: angle, r: 0.6, colour: "needle", what: "needle" }]
    }

    function test_documents_data() {
        const rows = Object.keys(faces).map(name => ({ tag: name, name: name, size: faces[name].size, props: faces[name].props }))
        rows.push({ tag: "Pointer", name: "Pointer", size: 258 })
        rows.push({ tag: "Vessel", name: "Vessel", size: 257 })
        return rows
    }

    // Every document loads and draws without a warning and holds the values the cell reads.
    function test_documents(data) {
        failOnWarning(/.?/)
        const component = Qt.createComponent("qrc:/VYR/" + data.name + ".qml")
        compare(component.status, Component.Ready, component.errorString())
        const item = component.createObject(window.contentItem, { width: 300, height: 300 })
        verify(item)
        compare(item.implicitWidth, data.size)
        compare(item.implicitHeight, data.size)
        if (data.props) {
            compare(item.offset, data.props[0])
            compare(item.multiplier, data.props[1])
            compare(isNaN(item.deadstopLow) ? "NaN" : item.deadstopLow, isNaN(data.props[2]) ? "NaN" : data.props[2])
            compare(isNaN(item.deadstopHigh) ? "NaN" : item.deadstopHigh, isNaN(data.props[3]) ? "NaN" : data.props[3])
            compare(item.colourBackground, Qt.color("black"))
            compare(item.colourData, Qt.color("white"))
        } else {
            compare(item.pointerColour, Qt.color("white"))
        }
        waitForRendering(window.contentItem)
        item.destroy()
    }

    function test_probes_data() {
        const rows = []
        const scale = { AWS: [0, 25, 55], TWS: [0, 25, 55], BSP: [0, 7.5, 16], RPM: [0, 25, 55], Depth: [0, 10, 110],
                        Rudder: [-41, 0, 41], Prop: [-35, 0, 95] }
        for (const face of Object.keys(faces)) {
            const f = faces[face]
            // The needle rests at a stop or, on direction faces, at 200 away from the top marks.
            const value = scale[face] ? scale[face][0] : 200
            const angle = face === "Compass" ? 0 : face === "Depth" ? -120 : scale[face] ? f.props[0] + value * f.props[1] : 200
            rows.push({ tag: face + " at rest", face: face, value: face === "Compass" ? 0 : value,
                        probes: staticProbes(face, face === "Compass" ? 999 : angle) })
        }
        const needles = [
            ["AWS", 25, 0], ["BSP", 7.5, 0], ["RPM", 36, 52.8], ["RPM", 60, 144], ["Depth", 10, 0], ["Depth", 3, -84],
            ["Depth", 150, 400 / 3], ["Rudder", 0, 180], ["Rudder", -5, 195], ["Prop", 90, 180], ["Prop", -35, -70],
            ["AWA", 0, 0], ["TWD", 0, 0], ["Clock", 0, 0], ["TWA", 90, 90]
        ]
        for (const n of needles) {
            const probes = needleProbes(n[2])
            if (n[2] === 0 && n[0] !== "AWS" && n[0] !== "BSP" && n[0] !== "Depth")
                // Little over a pixel wide there in the small cell, blended with the mark under it.
                probes.push({ a: 0, r: 0.8, colour: "needle", against: "data", what: "needle over the top mark" })
            rows.push({ tag: n[0] + " needle at " + n[1], face: n[0], value: n[1], probes: probes })
        }
        const bands = [
            ["RPM", 10, [[57, "engineRed"]]], ["Rudder", 0, [[172, "green"], [188, "red"]]], ["Depth", 50, [[-114, "red"]]],
            ["AWA", 200, [[25, "green"], [45, "green"], [335, "red"], [55, "disc"]]],
            ["TWA", 200, [[85, "green"], [90, "data"], [275, "red"]]]
        ]
        for (const b of bands)
            rows.push({ tag: b[0] + " bands", face: b[0], value: b[1],
                        probes: b[2].map(p => ({ a: p[0], r: 0.874, colour: p[1], what: "band" })) })
        for (const face of ["AWA", "TWA", "Compass"])
            rows.push({ tag: face + " hull shows the disc", face: face, value: 45,
                        probes: [{ a: 180, r: 0.35, colour: "disc", what: "inside the hull", fixed: true },
                                 { a: 0, r: 0.4, colour: "disc", what: "inside the bow", fixed: true }] })
        // The counter of the first 0 of 030, one figure pitch left of the bearing's centre: upright
        // on the rose, turned with the card on the compass.
        const upright = [0.676 * Math.sin(29.2 * Math.PI / 180) - 0.056, -0.676 * Math.cos(29.2 * Math.PI / 180)]
        const turned = [-0.056 * Math.cos(Math.PI / 6) + 0.699 * Math.sin(Math.PI / 6),
                        -0.056 * Math.sin(Math.PI / 6) - 0.699 * Math.cos(Math.PI / 6)]
        for (const c of [["TWD", upright], ["Compass", turned]]) {
            const a = Math.atan2(c[1][0], -c[1][1]) * 180 / Math.PI
            const r = Math.hypot(c[1][0], c[1][1])
            rows.push({ tag: c[0] + " counters show the disc", face: c[0], value: c[0] === "Compass" ? 0 : 200,
                        probes: [{ a: a, r: r, colour: "disc", what: "counter of 0", largeOnly: true },
                                 { a: a, r: r, half: [0.03, 0.04], ink: true, what: "the 0 around it", largeOnly: true }] })
        }
        rows.push({ tag: "TWD does not turn", face: "TWD", value: 90,
                    probes: [{ a: 0, r: 0.874, colour: "data", what: "top mark" }, { a: 359.9, r: 0.626, half: [0.04, 0.055], ink: true, what: "N" }] })
        rows.push({ tag: "Clock does not turn", face: "Clock", value: 90, probes: [{ a: 0, r: 0.874, colour: "data", what: "top mark" }] })
        return rows
    }

    // A large (396 px) and a small (156 px) dial of the face, needle in a colour no face uses,
    // built on the value (so that sending it again takes no time).
    function probePage(face, value) {
        const f = faces[face]
        const v = value || 0
        const extra = { analogueOverride: f.override || 0, colourBackground: cellColour, colourData: "#ffff00",
                        colourMisc: colours.needle, dataString: String(v), dataVal: v }
        publish([dialCell(f.channel, Object.assign({ x: 0, y: 0, spanX: 6, spanY: 10 }, extra)),
                 dialCell(f.channel, Object.assign({ x: 6, y: 0, spanX: 3, spanY: 4 }, extra))])
        return [cellAt(0), cellAt(1)]
    }

    function test_probes(data) {
        const cells = probePage(data.face, data.value)
        compare(part(cells[0], "dial").width, 396)
        compare(part(cells[1], "dial").width, 156)
        const angle = send(cells[0], String(data.value), data.value)
        for (const cell of cells)
            settleAt(cell, angle)
        const image = grab()
        for (const cell of cells) {
            const size = part(cell, "dial").width + " px: "
            for (const p of data.probes) {
                // Points of the card turn with it; the boat and the cell stay.
                const turn = cell.compassCard && !p.fixed ? cell.dataAngleOuter / 16 : 0
                if (p.ink !== undefined) {
                    compare(anyNear(image, cell, p.a + turn, p.r, p.half[0], p.half[1], colours.data), p.ink,
                            size + p.what + " at " + p.a + " degrees, " + p.r + " R " + (p.ink ? "has ink" : "has none"))
                } else if (p.against) {
                    const found = bestNear(image, dialPoint(cell, p.a + turn, p.r), Qt.color(colours[p.colour])).colour
                    verify(difference(found, Qt.color(colours[p.colour])) < difference(found, Qt.color(colours[p.against])),
                           size + p.what + ": " + found)
                } else {
                    verifyColourAt(image, cell, p.a + turn, p.r, colours[p.colour], size + p.what)
                }
            }
        }
    }

    // The card turns as a whole: at 90 it is the card at 0 turned a quarter turn anticlockwise.
    function test_compassTurnsAsAWhole() {
        const cells = probePage("Compass")
        const cell = cells[0]
        part(cell, "outerPointer").visible = false
        const dial = part(cell, "dial")
        const centre = dial.mapToItem(null, dial.width / 2, dial.height / 2)
        const r = dial.width / 2
        const north = grab()
        settleAt(cell, send(cell, "90", 90))
        const east = grab()
        let checked = 0
        let differing = 0
        for (let y = Math.floor(centre.y - r); y < centre.y + r; y += 2) {
            for (let x = Math.floor(centre.x - r); x < centre.x + r; x += 2) {
                const dx = x + 0.5 - centre.x
                const dy = y + 0.5 - centre.y
                if (dx * dx + dy * dy > (r - 2) * (r - 2))
                    continue
                // A point of the card at (x, y) from the centre at heading 0 lies at (y, -x) at 90.
                const there = north.pixel(Math.floor(centre.x - dy), Math.floor(centre.y + dx))
                ++checked
                if (difference(east.pixel(x, y), there) > 0.35)
                    ++differing
            }
        }
        verify(checked > 25000)
        verify(differing < checked * 0.01, differing + " of " + checked + " points differ")
    }

    // The letter under the lubber mark, told apart by comparing it with the upright letters of the
    // wind direction face, which uses the same glyphs.
    function test_compassLetterAtTheTop_data() {
        return [{ tag: "N at 0", heading: 0, letter: "N" }, { tag: "E at 90", heading: 90, letter: "E" },
                { tag: "S at 180", heading: 180, letter: "S" }, { tag: "W at 270", heading: 270, letter: "W" }]
    }

    function test_compassLetterAtTheTop(data) {
        const twd = probePage("TWD", 200)
        const roseImage = grab()
        const rose = { N: [359.9, 0.626], E: [90.3, 0.646], S: [180.2, 0.627], W: [269.7, 0.622] }
        const cell = probePage("Compass", data.heading)[0]
        part(cell, "outerPointer").visible = false
        const cardImage = grab()
        const dial = part(cell, "dial")
        const r = dial.width / 2
        const top = dialPoint(cell, 0, (0.571 + 0.682) / 2)
        const score = letter => {
            const p = dialPoint(twd[0], rose[letter][0], rose[letter][1])
            let best = 1e9
            for (let sx = -1; sx <= 1; ++sx) {
                for (let sy = -1; sy <= 1; ++sy) {
                    let sum = 0
                    for (let y = -0.07 * r; y <= 0.07 * r; ++y) {
                        for (let x = -0.08 * r; x <= 0.08 * r; ++x) {
                            sum += difference(cardImage.pixel(Math.floor(top.x + x), Math.floor(top.y + y)),
                                              roseImage.pixel(Math.floor(p.x + x) + sx, Math.floor(p.y + y) + sy))
                        }
                    }
                    best = Math.min(best, sum)
                }
            }
            return best
        }
        const scores = {}
        for (const letter of Object.keys(rose))
            scores[letter] = score(letter)
        const found = Object.keys(scores).reduce((a, b) => scores[a] <= scores[b] ? a : b)
        compare(found, data.letter, JSON.stringify(scores))
    }

    // The data colour recolours marks and figures, the background colour the disc, nothing the bands.
    function test_faceColours_data() {
        return [{ tag: "AWA", face: "AWA", band: [25, "green"] }, { tag: "RPM", face: "RPM", band: [57, "engineRed"] },
                { tag: "TWD", face: "TWD" }, { tag: "Rudder", face: "Rudder", band: [188, "red"] }]
    }

    function test_faceColours(data) {
        const cell = probePage(data.face, 200)[0]
        const face = faceOf(cell)
        // As on a live display, the face has been drawn a few times (the software renderer of
        // Qt 6.4 misses a colour change in the one frame after a cached item is first drawn).
        nextFrame()
        nextFrame()
        face.colourData = "#00ffff"
        face.colourBackground = "#000080"
        const marks = faces[data.face].marks
        let image = null
        tryVerify(() => bestNear(image = grab(), dialPoint(cell, marks[1], 0.874), Qt.color("#00ffff")).diff < 0.2,
                  30000, "the face takes the new colours")
        verifyColourAt(image, cell, marks[1], 0.874, "#00ffff", "mark")
        verifyColourAt(image, cell, (marks[1] + marks[2]) / 2, 0.874, inBand(data.face, (marks[1] + marks[2]) / 2) ? colours.red : "#000080", "disc")
        verifyColourAt(image, cell, 45, 1.3, cellColour, "corner")
        if (data.band)
            verifyColourAt(image, cell, data.band[0], 0.874, colours[data.band[1]], "band")
        if (data.face === "TWD")
            compare(anyNear(image, cell, 359.9, 0.626, 0.04, 0.055, "#00ffff"), true, "N in the data colour")
    }

    // Each scale face at its low stop, mid-scale and beyond its high stop, full screen and small.
    function test_scaleFacePictures_data() {
        return [
            { tag: "low stop", values: { AWS: -5, TWS: -5, BSP: -1, RPM: -1, Depth: -2, Rudder: -60, Prop: -50 } },
            { tag: "mid scale", values: { AWS: 25, TWS: 25, BSP: 7.5, RPM: 25, Depth: 10, Rudder: 0, Prop: 30 } },
            { tag: "beyond the high stop", values: { AWS: 60, TWS: 60, BSP: 20, RPM: 60, Depth: 150, Rudder: 60, Prop: 120 } },
        ]
    }

    function test_scaleFacePictures(data) {
        const names = Object.keys(data.values)
        const small = names.map((name, i) => dialCell(faces[name].channel, {
            analogueOverride: faces[name].override || 0, heading: name, x: (i % 4) * 3, y: Math.floor(i / 4) * 4,
            spanX: 3, spanY: 4, colourMisc: "#ff3030", dataString: "0", dataVal: 0 }))
        publish(small)
        const moves = names.map((name, i) => [cellAt(i), send(cellAt(i), String(data.values[name]), data.values[name])])
        for (const m of moves)
            settleAt(m[0], m[1])
        shot("faces-small-" + data.tag.replace(/ /g, "-"))
        for (const name of names) {
            const v = data.values[name]
            publish([dialCell(faces[name].channel, { analogueOverride: faces[name].override || 0, heading: name,
                                                     colourMisc: "#ff3030", dataString: String(v), dataVal: v })])
            const cell = cellAt(0)
            settleAt(cell, send(cell, String(v), v))
            shot("faces-" + name + "-" + data.tag.replace(/ /g, "-"))
        }
    }

    // All twelve faces on two pages through the real page grid, in both orientations.
    function test_allTwelve_data() {
        const rows = []
        const sets = [
            { name: "low-and-0", scale: 0, angle: 0, heading: 350 },
            { name: "mid-and-45", scale: 1, angle: 45, heading: 10 },
            { name: "high-and-200", scale: 2, angle: 200, heading: 200 },
            { name: "high-and-minus-170", scale: 2, angle: -170, heading: 45 },
        ]
        for (const orientation of [["landscape", Qt.LandscapeOrientation], ["portrait", Qt.PortraitOrientation]])
            rows.push({ tag: orientation[0], orientation: orientation[1], sets: sets })
        return rows
    }

    function test_allTwelve(data) {
        backend.orientation = data.orientation
        const scale = { AWS: [-5, 25, 60], TWS: [-5, 25, 60], BSP: [-1, 7.5, 20], RPM: [-1, 25, 60], Depth: [-2, 10, 150],
                        Rudder: [-60, 0, 60], Prop: [-50, 30, 120] }
        const pages = [["AWS", "TWS", "BSP", "RPM", "Depth", "Rudder", "Prop", "AWA", "TWA"], ["TWD", "Compass", "Clock"]]
        const portrait = data.orientation === Qt.PortraitOrientation
        for (let page = 0; page < pages.length; ++page) {
            const names = pages[page]
            const cells = names.map((name, i) => {
                const place = page === 0 ? (portrait ? [(i % 3) * 4, Math.floor(i / 3) * 4, 4, 4] : [(i % 3) * 4, Math.floor(i / 3) * 4, 4, 4])
                                         : (portrait ? [0, i * 4, 12, 4] : [i * 4, 0, 4, 12])
                return dialCell(faces[name].channel, { analogueOverride: faces[name].override || 0, heading: name,
                    x: place[0], y: place[1], spanX: place[2], spanY: place[3], colourMisc: "#ff0000", dataString: "0", dataVal: 0 })
            })
            publish(cells)
            for (const set of data.sets) {
                const moves = names.map((name, i) => {
                    const v = name === "Compass" ? set.heading : scale[name] ? scale[name][set.scale] : set.angle
                    return [cellAt(i), send(cellAt(i), String(v), v)]
                })
                for (const m of moves)
                    settleAt(m[0], m[1])
                shot("twelve-" + data.tag + "-page" + (page + 1) + "-" + set.name)
            }
        }
    }
}
