import QtQuick
import QtTest
import VYR

TestCase {
    id: testCase
    name: "RuleHandler"

    readonly property var own: ({ colourHeading: "#000001", colourData: "#000002", colourMisc: "#000003", colourBackground: "#000004" })
    readonly property var mobOwn: ({ colourHeading: "#100001", colourData: "#100002", colourMisc: "#100003", colourBackground: "#100004" })

    Component {
        id: cellComponent
        QtObject {
            property int cellIndex: 0
            property string colorOne: "#000001"
            property string colorTwo: "#000002"
            property string colorThree: "#000003"
            property color color: "#000004"
            property int writes: 0
            onColorOneChanged: ++writes
        }
    }

    Component {
        id: modelComponent
        ListModel {}
    }

    Component {
        id: handlerComponent
        RuleHandler {}
    }

    property var handler
    property var pageModel

    function init() {
        pageModel = createTemporaryObject(modelComponent, testCase)
        for (let i = 0; i < 9; ++i)
            pageModel.append(Object.assign({ cellIndex: i }, own))
        handler = createTemporaryObject(handlerComponent, testCase, { model: pageModel })
    }

    function cell(index) {
        return createTemporaryObject(cellComponent, testCase, { cellIndex: index || 0 })
    }

    // A rule giving all four colours one tint, so the colours show which rule painted.
    function rule(channel, condition, value, tint) {
        return { channel: channel, condition: condition, value: value, colourBackground: tint, colourData: tint,
                 colourMisc: tint, colourHeading: tint, active: false }
    }

    function colours(c) {
        return [c.colorOne, c.colorTwo, c.colorThree, c.color.toString()]
    }

    function ownColours(o) {
        return [o.colourHeading, o.colourData, o.colourMisc, o.colourBackground]
    }

    function tint(t) {
        return [t, t, t, t]
    }

    function update(channel, value) {
        handler.checkRule(channel, { dataString: String(value), dataVal: value })
    }

    function test_lessThan() {
        const c = cell()
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#ff0000"), c)
        update(65, 6)
        compare(colours(c), ownColours(own))
        update(65, 4)
        compare(colours(c), tint("#ff0000"))
        const writes = c.writes
        update(65, 3)
        compare(c.writes, writes, "a rule that goes on holding writes nothing")
        update(65, 7)
        compare(colours(c), ownColours(own))
    }

    function test_conditions_data() {
        return [
            { tag: "equal holds", condition: Backend.EQUAL, value: 5.25, holds: true },
            { tag: "equal, last digit differs", condition: Backend.EQUAL, value: 5.2500000001, holds: false },
            { tag: "less than at threshold", condition: Backend.LESS_THAN, value: 5.25, holds: false },
            { tag: "greater than at threshold", condition: Backend.GREATER_THAN, value: 5.25, holds: false },
            { tag: "unknown condition", condition: 3, value: 5.25, holds: false },
            { tag: "not a number", condition: Backend.LESS_THAN, value: NaN, holds: false },
        ]
    }

    function test_conditions(data) {
        const c = cell()
        const threshold = data.tag === "not a number" ? 100 : 5.25
        handler.addRule(rule(65, data.condition, threshold, "#ff0000"), c)
        update(65, data.value)
        compare(colours(c), data.holds ? tint("#ff0000") : ownColours(own))
    }

    function test_notANumberResetsAnActiveRule() {
        const c = cell()
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#ff0000"), c)
        update(65, 1)
        update(65, NaN)
        compare(colours(c), ownColours(own))
        compare(handler.rules[0].active, false)
    }

    function test_twoRulesOneChannel() {
        const c = cell()
        handler.addRule(rule(65, Backend.GREATER_THAN, 10, "#0000aa"), c) // A
        handler.addRule(rule(65, Backend.GREATER_THAN, 20, "#0000bb"), c) // B
        update(65, 5)
        compare(colours(c), ownColours(own))
        update(65, 25)
        compare(colours(c), tint("#0000bb"))
        update(65, 15)
        compare(colours(c), tint("#0000aa"))
        update(65, 5)
        compare(colours(c), ownColours(own))

        update(65, 15)
        compare(colours(c), tint("#0000aa"))
        update(65, 25)
        compare(colours(c), tint("#0000bb"))
        compare(handler.rules[0].active, true)
    }

    function test_cellsKeepTheirOwnRules() {
        const first = cell(0)
        const second = cell(1)
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#aa0000"), first)
        handler.addRule(rule(65, Backend.LESS_THAN, 3, "#bb0000"), second)
        update(65, 4)
        compare(colours(first), tint("#aa0000"))
        compare(colours(second), ownColours(own))
        update(65, 2)
        compare(colours(second), tint("#bb0000"))
    }

    function test_ruleOnAnotherChannel() {
        const c = cell()
        handler.addRule(rule(128, Backend.GREATER_THAN, 1, "#00ff00"), c)
        update(65, 5)
        compare(colours(c), ownColours(own))
        update(128, 2)
        compare(colours(c), tint("#00ff00"))
    }

    // A reset by one channel must not drop the colours of a rule on another channel that still holds.
    function test_resetReappliesHoldingRulesOfOtherChannels() {
        const c = cell()
        handler.addRule(rule(10, Backend.LESS_THAN, 3, "#dd0000"), c)   // shallow depth
        handler.addRule(rule(20, Backend.GREATER_THAN, 8, "#00dd00"), c) // fast
        update(10, 2)
        update(20, 9)
        compare(colours(c), tint("#00dd00"))
        update(20, 7)
        compare(colours(c), tint("#dd0000"), "depth still shallow")
        compare(handler.rules[0].active, true)
        update(10, 5)
        compare(colours(c), ownColours(own))
    }

    function test_removeCellKeepsOthers() {
        const first = cell(0)
        const second = cell(1)
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#aa0000"), first)
        handler.addRule(rule(66, Backend.LESS_THAN, 5, "#bb0000"), second)
        handler.addRule(rule(65, Backend.GREATER_THAN, 50, "#cc0000"), first)
        handler.addRule(rule(67, Backend.LESS_THAN, 5, "#dd0000"), second)
        update(66, 1)
        handler.removeCell(first)
        compare(handler.rules.length, 2)
        compare(handler.channelToRuleMap[65], undefined)
        compare(handler.channelToRuleMap[66], [0])
        compare(handler.channelToRuleMap[67], [1])
        compare(handler.ruleToCellMap[0], second)
        compare(handler.ruleToCellMap[1], second)
        compare(handler.rules[0].active, true)
        update(65, 1)
        compare(colours(first), ownColours(own))
        update(66, 9)
        compare(colours(second), ownColours(own))
        update(67, 1)
        compare(colours(second), tint("#dd0000"))
    }

    function test_resetTakesColoursFromTheModelInUse() {
        const c = cell(2)
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#aa0000"), c)
        update(65, 1)
        const mob = createTemporaryObject(modelComponent, testCase)
        for (let i = 0; i < 9; ++i)
            mob.append(Object.assign({ cellIndex: i }, mobOwn))
        handler.model = mob
        update(65, 9)
        compare(colours(c), ownColours(mobOwn))
    }

    function test_deactivateAllRules() {
        const c = cell()
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#aa0000"), c)
        handler.addRule(rule(66, Backend.LESS_THAN, 5, "#bb0000"), c)
        update(65, 1)
        update(66, 1)
        handler.deactivateAllRules()
        for (const r of handler.rules)
            compare(r.active, false)
    }

    function test_clear() {
        handler.addRule(rule(65, Backend.LESS_THAN, 5, "#aa0000"), cell())
        handler.clear()
        compare(handler.rules.length, 0)
        compare(Object.keys(handler.channelToRuleMap).length, 0)
        update(65, 1)
    }
}
