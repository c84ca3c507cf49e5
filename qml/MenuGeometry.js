.pragma library

// The arithmetic of the menu pages, kept apart from the items so that tables of cases reach it.
// Every function takes plain numbers and answers sizes that are never negative or infinite: the
// pages are drawn before their bindings arrive (a slot count of -1) and on pages of no edit room.

function finiteOrZero(value) {
    return isFinite(value) && value > 0 ? value : 0
}

// ---- list page ----

// Every line of a list page: the whole-pixel part of the smaller of one slot of the page's full
// height and the smallest fitted text.
function listLineHeight(rootHeight, maxElements, minTextHeight) {
    if (!(maxElements > 0))
        return 0
    return Math.trunc(finiteOrZero(Math.min(rootHeight / maxElements, minTextHeight)))
}

// ---- selection page ----

// The entries half and the options half: side by side in landscape, stacked with a gap of
// 1/32 of the height in portrait.
function selectionHalf(rootWidth, rootHeight, portrait) {
    if (portrait)
        return { width: finiteOrZero(rootWidth), height: finiteOrZero(rootHeight / 2 - rootHeight / 64) }
    return { width: finiteOrZero(rootWidth / 2), height: finiteOrZero(rootHeight) }
}

// Eight rows to a list, or as many as there are entries when there are more: the entries list
// never scrolls.
function entryRowHeight(listHeight, entries) {
    const n = Math.max(1, entries)
    return finiteOrZero(Math.min(listHeight / n, listHeight / 8))
}

// ---- value editor ----

// The page's slots: u = H / m; the data area u x d (two slots a row in portrait); the edit area
// below it with its list inset by the 4-pixel border; one edit slot of that list per m - d.
function editGeometry(rootHeight, maxElements, dataRows, portrait) {
    const m = maxElements
    if (!(m > 0) || !(rootHeight > 0))
        return { unit: 0, dataRowHeight: 0, dataHeight: 0, editHeight: 0, listHeight: 0, slot: 0 }
    const unit = rootHeight / m
    const dataRowHeight = portrait ? 2 * unit : unit
    const dataHeight = Math.min(rootHeight, dataRowHeight * Math.max(0, dataRows))
    const editHeight = rootHeight - dataHeight
    const listHeight = Math.max(0, editHeight - 8)
    const slots = m - Math.max(0, dataRows)
    return {
        unit: unit,
        dataRowHeight: dataRowHeight,
        dataHeight: dataHeight,
        editHeight: editHeight,
        listHeight: listHeight,
        slot: slots > 0 ? listHeight / slots : 0
    }
}

// One edit row: label left and value right, or in portrait a labelled row with something to
// show stacked as a label line over a value line indented by a tenth of the width. A row whose
// first option is empty text (a command, a filler, a link with no text) shows its label across.
function editRow(portrait, name, numeric, firstOption, optionCount, width, slot) {
    const named = name !== undefined && name !== null && name !== ""
    const blankValue = !numeric && (firstOption === undefined || firstOption === null || firstOption === "")
    const stacked = !!portrait && named && (numeric || !blankValue || optionCount > 1)
    const height = stacked ? 2 * slot : slot
    const half = stacked ? height / 2 : height
    return {
        stacked: stacked,
        height: height,
        labelWidth: stacked || blankValue ? width : width / 2,
        labelHeight: half,
        valueX: stacked || (portrait && !named) ? width / 10 : width / 2,
        valueY: stacked ? half : 0,
        valueWidth: stacked ? width - width / 10 : width / 2,
        valueHeight: half,
        highlightY: stacked ? half : 0,
        highlightHeight: half
    }
}

// The top line of an open option list, m lines to a view: the option before the cursor and the
// one after it stay in sight.
function nextTopIndex(cursor, top, lines) {
    if (cursor === 0)
        return 0
    if (cursor <= top || top < 0)
        return cursor - 1
    if (cursor - top >= lines - 1)
        return cursor - lines + 2
    return top
}

// ---- digit editor ----

function digitCount(tens, decimal) {
    return Math.max(0, tens) + Math.max(0, decimal)
}

function hasColon(time, tens) {
    return !!time && tens > 2
}

function cellCount(tens, decimal, allowNegative, time) {
    return digitCount(tens, decimal) + (decimal > 0 ? 1 : 0) + (allowNegative ? 1 : 0) + (hasColon(time, tens) ? 1 : 0)
}

function decimalIndex(tens, allowNegative, time) {
    return tens + (allowNegative ? 1 : 0) + (hasColon(time, tens) ? 1 : 0)
}

// Past the last cell when the row has no colon.
function timeIndex(tens, decimal, allowNegative, time) {
    if (hasColon(time, tens))
        return tens - 2 + (allowNegative ? 1 : 0)
    return decimalIndex(tens, allowNegative, time) + decimal + 1
}

// The digit position a cell shows: -1 for the sign, 0 to n - 1 for the digits from the left.
function digitIndex(cell, tens, decimal, allowNegative, time) {
    const point = decimalIndex(tens, allowNegative, time)
    const colon = timeIndex(tens, decimal, allowNegative, time)
    return (cell < point ? cell : cell - 1) - (allowNegative ? 1 : 0) - (cell < colon ? 0 : 1)
}

function isSeparator(cell, tens, decimal, allowNegative, time) {
    return (decimal > 0 && cell === decimalIndex(tens, allowNegative, time))
        || (hasColon(time, tens) && cell === timeIndex(tens, decimal, allowNegative, time))
}

// The sign (with negatives allowed) and the n digits of a number, most significant first;
// digits above the n-th are dropped.
function digitList(number, tens, decimal, allowNegative) {
    const list = []
    const value = Math.trunc(Number(number) || 0)
    if (allowNegative)
        list.push(value < 0 ? "-" : "+")
    const magnitude = Math.abs(value)
    for (let i = digitCount(tens, decimal) - 1; i >= 0; --i)
        list.push(String(Math.floor(magnitude / Math.pow(10, i)) % 10))
    return list
}

// The text of digit position p (-1 the sign) of a value being edited.
function editedDigit(value, position, digits) {
    if (position < 0)
        return value >= 0 ? "+" : "-"
    return String(Math.floor(Math.abs(value) / Math.pow(10, digits - 1 - position)) % 10)
}

// ---- colour page ----

// The picker's column: the spacer over the editor's Colour row, three slider rows and the swatch
// filling the rest (5 pixels short of the bottom padding in portrait).
function colourColumn(columnWidth, columnHeight, maxElements, portrait, slidersShown) {
    const inner = columnHeight - 10
    const row = maxElements > 0 ? finiteOrZero(inner / maxElements) : 0
    const s = portrait ? 2 : 1
    const v = slidersShown ? 1 : 0
    return {
        spacer: row * s,
        row: row,
        rowWidth: finiteOrZero(columnWidth - 5),
        swatchWidth: finiteOrZero(columnWidth - 10),
        swatchHeight: finiteOrZero(inner - (row + 5) * (s + 3 * v))
    }
}

function handleX(leftPadding, position, availableWidth) {
    return leftPadding + position * (availableWidth - 6)
}

// ---- layout preview ----

function previewGrid(rootHeight, portrait) {
    const height = finiteOrZero(rootHeight / 2 - 10)
    return { height: height, width: portrait ? height / 1.67 : height * 1.67 }
}

// A position or span from the layout text; anything but a number is 0, which hides the outline.
function layoutNumber(text) {
    if (typeof text === "number")
        return isFinite(text) ? Math.trunc(text) : 0
    if (typeof text !== "string" || text.trim() === "")
        return 0
    const value = Number(text)
    return isFinite(value) ? Math.trunc(value) : 0
}
