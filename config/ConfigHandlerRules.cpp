#include "ConfigHandler.h"

#include "ConfigDocument.h"

#include <functional>

using namespace ConfigDocument;

// A cell's colour rules, day and night; the night rules are a whole second list that lives in
// the cell's night differences while it differs from the day list.

QList<Backend::Rule> ConfigHandler::GetRules(QJsonObject holder, QJsonObject config)
{
    QList<Backend::Rule> result;
    const QJsonValue rulesValue = holder.value(kRules);
    if (!rulesValue.isArray())
        return result;

    const int holderChannel = GetChannelNumber(holder).at(0).toInt(0);
    for (const QJsonValue &value : rulesValue.toArray()) {
        if (!value.isObject())
            continue;
        const QJsonObject rule = value.toObject();
        Backend::Rule r;
        r.channel = rule.contains(kChannelNumber) ? GetChannelNumber(rule).at(0).toInt(0) : holderChannel;
        const QString condition = rule.value(QStringLiteral("condition")).toString();
        r.condition = condition == QLatin1String("lt")   ? Backend::LESS_THAN
                      : condition == QLatin1String("gt") ? Backend::GREATER_THAN
                                                         : Backend::EQUAL;
        r.value = rule.value(QStringLiteral("value")).toDouble(0);
        // A colour key the rule lacks comes from the holder; a present but unusable one gives the fallback.
        for (const auto &role : colourRoles<Backend::Rule>())
            r.*role.member = resolveColour(rule.contains(role.key) ? rule : holder, role.key, config, role.fallback);
        result.append(r);
    }
    return result;
}

QList<Backend::Rule> ConfigHandler::GetRules(QJsonObject config, int page, int cell, bool night)
{
    const std::optional<CellSlot> slot = findCell(config, page, cell);
    if (!slot)
        return {};
    if (night) {
        const QJsonValue nightValue = slot->cellDef.value(kNightMode);
        if (nightValue.isObject() && nightValue.toObject().value(kRules).isArray())
            return GetRules(nightValue.toObject(), config);
    }
    return GetRules(slot->cellDef, config);
}

namespace {

// Runs one edit on the cell's day rules, or on its night rules (a copy of the day rules until
// they differ). The edit returns false when it changes nothing, and then nothing is stored.
void editRules(QJsonObject &config, int page, int cell, bool night,
               const std::function<bool(const QJsonObject &cellDef, QJsonArray &rules)> &edit)
{
    editCell(config, page, cell, [&](CellSlot &slot) {
        QJsonObject &cellDef = slot.cellDef;
        QJsonArray rules = cellDef.value(kRules).toArray();
        QJsonObject nightDef;
        if (night) {
            nightDef = cellDef.value(kNightMode).toObject();
            if (nightDef.value(kRules).isArray())
                rules = nightDef.value(kRules).toArray();
        }

        if (!edit(cellDef, rules))
            return false;

        if (night) {
            if (ConfigHandler::jsonEqual(rules, cellDef.value(kRules)))
                nightDef.remove(kRules);
            else
                nightDef[kRules] = rules;
            cellDef[kNightMode] = nightDef;
        } else {
            cellDef[kRules] = rules;
        }
        return true;
    });
}

// Runs `change` on the rule at `rule` (an empty object when it is not one) and stores it back;
// a number outside the list changes nothing.
void editRule(QJsonObject &config, int page, int cell, int rule, bool night,
              const std::function<void(QJsonObject &ruleDef)> &change)
{
    editRules(config, page, cell, night, [&](const QJsonObject &, QJsonArray &rules) {
        if (rule < 0 || rule >= rules.size())
            return false;
        QJsonObject ruleDef = rules.at(rule).toObject();
        change(ruleDef);
        rules.replace(rule, ruleDef);
        return true;
    });
}

} // namespace

void ConfigHandler::AddRule(QJsonObject &config, int page, int cell, bool night)
{
    editRules(config, page, cell, night, [](const QJsonObject &cellDef, QJsonArray &rules) {
        QJsonObject rule{
            { kChannelNumber, GetChannelNumber(cellDef).at(0).toInt(0) },
            { QStringLiteral("condition"), QStringLiteral("eq") },
            { QStringLiteral("value"), 0 },
        };
        // Night rules too start from the day cell's colours.
        for (const auto &role : colourRoles<Backend::Rule>())
            rule[role.key] = cellDef.value(role.key).toString();
        rules.append(rule);
        return true;
    });
}

void ConfigHandler::RemoveRule(QJsonObject &config, int page, int cell, int rule, bool night)
{
    editRules(config, page, cell, night, [rule](const QJsonObject &, QJsonArray &rules) {
        if (rule < 0 || rule >= rules.size())
            return false;
        rules.removeAt(rule);
        return true;
    });
}

void ConfigHandler::SetRuleCondition(QJsonObject &config, int page, int cell, int rule,
                                     Backend::Condition condition, bool night)
{
    if (!conditionToString.contains(condition))
        return;
    editRule(config, page, cell, rule, night, [condition](QJsonObject &ruleDef) {
        ruleDef[QStringLiteral("condition")] = conditionToString.value(condition);
    });
}

void ConfigHandler::SetRuleValue(QJsonObject &config, int page, int cell, int rule, double value, bool night)
{
    editRule(config, page, cell, rule, night,
             [value](QJsonObject &ruleDef) { ruleDef[QStringLiteral("value")] = value; });
}
