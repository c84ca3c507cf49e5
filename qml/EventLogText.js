.pragma library

// The event log viewer's choice of file and its text rules, apart from the items for table tests.

// "temp.log" wherever it is listed; else the dated log whose name carries the latest date, compared
// as eight digits of text (the first kept on a tie). Names the folder filter lets through with a
// date of another shape count for nothing, and modification times play no part.
function chooseLogFile(names) {
    let best = ""
    let bestDate = ""
    for (const name of names) {
        if (name === "temp.log")
            return name
        const date = /^event_log_([0-9]{4})_([0-9]{2})_([0-9]{2})\.log$/.exec(name)
        if (!date)
            continue
        const key = date[1] + date[2] + date[3]
        if (key > bestDate) {
            best = name
            bestDate = key
        }
    }
    return best
}

// The shown text continued by new text: NULs removed, CR LF as LF (also across the join), and of
// more than maxLines pieces between line feeds the last maxLines kept.
function appended(shown, added, maxLines) {
    let text = added.replace(/\u0000/g, "")
    if (shown.endsWith("\r") && text.startsWith("\n"))
        shown = shown.slice(0, -1)
    text = text.replace(/\r\n/g, "\n")
    let pieces = (shown + text).split("\n")
    if (pieces.length > maxLines)
        pieces = pieces.slice(pieces.length - maxLines)
    return pieces.join("\n")
}
