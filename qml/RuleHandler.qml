import QtQuick

// Recolours cells while their colour rules hold; gives them their own colours back when a rule stops holding.
Item {
    id: ruleHandler

    property var rules: []
    property var channelToRuleMap: ({})
    property var ruleToCellMap: ({})
    property ListModel model: ListModel {}

    readonly property int lessThan: 0
    readonly property int equal: 1
    readonly property int greaterThan: 2

    function addRule(rule, cell) {
        if (channelToRuleMap[rule.channel] === undefined)
            channelToRuleMap[rule.channel] = []
        const position = rules.length
        channelToRuleMap[rule.channel].push(position)
        ruleToCellMap[position] = cell
        rules.push(rule)
    }

    function holds(rule, value) {
        switch (rule.condition) {
        case equal: return value === rule.value
        case lessThan: return value < rule.value
        case greaterThan: return value > rule.value
        default: return false
        }
    }

    // The cell's own entry is the one carrying its index, wherever it stands in the list: a page
    // with a damaged field has the cells 0 and 2 in its first two entries. The page's entries come
    // first, so a stale entry further down never shadows it.
    function ownEntry(cell) {
        for (let i = 0; i < model.count; ++i) {
            const entry = model.get(i)
            if (entry.cellIndex === cell.cellIndex)
                return entry
        }
        return undefined
    }

    function paint(cell, colours) {
        cell.colorOne = colours.colourHeading
        cell.colorTwo = colours.colourData
        cell.colorThree = colours.colourMisc
        cell.color = colours.colourBackground
    }

    function checkRule(channel, data) {
        const positions = channelToRuleMap[channel]
        if (positions === undefined)
            return
        const value = data.dataVal
        const holding = []
        const reset = []
        for (const i of positions) {
            if (holds(rules[i], value))
                holding.push(i)
            else if (rules[i].active)
                reset.push(i)
        }

        for (const r of reset) {
            const cell = ruleToCellMap[r]
            for (const i of positions) {
                if (ruleToCellMap[i] === cell)
                    rules[i].active = false
            }
            const own = ownEntry(cell)
            if (own)
                paint(cell, own)
            // Rules of the cell on other channels still hold: their colours must not vanish with this reset.
            for (let i = 0; i < rules.length; ++i) {
                if (ruleToCellMap[i] === cell && rules[i].active && rules[i].channel !== rules[r].channel)
                    paint(cell, rules[i])
            }
        }

        for (const a of holding) {
            if (!rules[a].active) {
                rules[a].active = true
                paint(ruleToCellMap[a], rules[a])
            }
        }
    }

    function removeCell(cell) {
        const keptRules = []
        const keptCells = []
        for (let i = 0; i < rules.length; ++i) {
            if (ruleToCellMap[i] !== cell) {
                keptRules.push(rules[i])
                keptCells.push(ruleToCellMap[i])
            }
        }
        rules = keptRules
        channelToRuleMap = {}
        ruleToCellMap = {}
        for (let i = 0; i < rules.length; ++i) {
            if (channelToRuleMap[rules[i].channel] === undefined)
                channelToRuleMap[rules[i].channel] = []
            channelToRuleMap[rules[i].channel].push(i)
            ruleToCellMap[i] = keptCells[i]
        }
    }

    function deactivateAllRules() {
        for (const rule of rules)
            rule.active = false
    }

    function clear() {
        channelToRuleMap = {}
        ruleToCellMap = {}
        rules = []
    }
}
