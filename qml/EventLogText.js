.pragma library

// The event log viewer's text rules, apart from the items for table tests.

// Appends new text to a view kept as the pieces of its text between line feeds (view.pieces, the
// first of them at the absolute position view.first): NULs go, CR LF becomes LF (also across the
// join) and of more than maxLines pieces only the last maxLines stay. Changes the view in place
// and answers the absolute position of the first piece that changed at the end.
function appendPieces(view, added, maxLines) {
    let text = added.replace(/\u0000/g, "")
    const last = view.pieces.length - 1
    const changed = view.first + last
    if (text.startsWith("\n") && view.pieces[last].endsWith("\r"))
        view.pieces[last] = view.pieces[last].slice(0, -1)
    text = text.replace(/\r\n/g, "\n")
    const parts = text.split("\n")
    view.pieces[last] += parts[0]
    for (let i = 1; i < parts.length; ++i)
        view.pieces.push(parts[i])
    const excess = view.pieces.length - maxLines
    if (excess > 0) {
        view.pieces.splice(0, excess)
        view.first += excess
    }
    return Math.max(changed, view.first)
}

// The same rule on plain strings.
function appended(shown, added, maxLines) {
    const view = { pieces: shown.split("\n"), first: 0 }
    appendPieces(view, added, maxLines)
    return view.pieces.join("\n")
}
