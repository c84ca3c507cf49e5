// The colour pages: "Colour" with eleven fixed colours, the three presets and "Custom", then
// "Hue", "Saturation" and "Value" for presets and custom colours. The page type is the colour role.
#include "MenuActions.h"

#include "DataStore.h"
#include "MenuHandler.h"

#include <QColor>

#include <cmath>

// Builds the four rows of the colour pages and turns a picked option into a write to the data
// store. buildColourItems puts the same row objects into both lists, so a change to a row shows in
// either. UpdateHSV has to run before the HSV rows are shown: it fills their options and sets
// lastHue, lastSaturation and lastValue from the stored colour, and the row getters return these
// as option indexes. A pick in the Colour row also sets dropdownOveride, which wins over the
// stored colour until ExitHSV clears it.
MenuPageItems ColourEntries;
MenuPageItems BorderColourEntries;
QSharedPointer<MenuPage> miscColourPage;

namespace {

QSharedPointer<MenuPageItemDropdown> Colour;
QSharedPointer<MenuPageItemDropdown> Hue;
QSharedPointer<MenuPageItemDropdown> Saturation;
QSharedPointer<MenuPageItemDropdown> Value;

struct FixedColour
{
    const char *label;
    const char *colour; // as the platform's colour parser reads it
};

// Constant data only: the builders run during static initialisation.
constexpr FixedColour kFixedColours[] = {
    {"White", "white"}, {"Grey", "#7f7f7f"}, {"Black", "black"}, {"Red", "red"},         {"Orange", "orange"},
    {"Yellow", "yellow"}, {"Green", "green"}, {"Cyan", "cyan"},  {"Blue", "Blue"},       {"Purple", "#8000FF"},
    {"Magenta", "magenta"},
};
// Also the option index of the first preset: 0 to 10 are the fixed colours, 11 to 13 the presets,
// 14 is Custom. The getter and the actions both count on this order.
constexpr int kFixedCount = int(std::size(kFixedColours));
constexpr const char *kPresetTexts[] = {"preset1", "preset2", "preset3"};

QColor fixedColour(int index)
{
    return QColor::fromString(QLatin1String(kFixedColours[index].colour));
}

// Turns an option index back into the number on its label, so index 12 of the Hue row gives 120.
// value() returns a default-built option for an index outside the list instead of failing.
int currentOption(const QSharedPointer<MenuPageItemDropdown> &row, int index)
{
    return row->options.value(index).label.toInt();
}

// The colour of the three HSV rows, with one of them replaced by the option being saved.
void storeHsv(DataStore *store, MenuHandler *menu, int hue, int saturation, int value)
{
    const MenuTarget t = menuTarget(store, menu);
    // fromHsvF takes fractions from 0 to 1: hue 120, saturation 50 and value 100 become 0.333, 0.5
    // and 1.0. Alpha is set to 1.0, so the saved colour is opaque.
    const QColor colour = QColor::fromHsvF(hue / 360.0, saturation / 100.0, value / 100.0, 1.0);
    store->SetColourPreset(t.page, t.cell, t.role, colour, t.night, t.rule);
}

int colourOption(DataStore *store, MenuHandler *menu, Backend *)
{
    // A pick made on this visit wins. Without this, Custom on a place that shows red would read
    // back as Red, because the stored colour matches a fixed one.
    if (dropdownOveride >= 0)
        return dropdownOveride;
    const MenuTarget t = menuTarget(store, menu);
    const QString text = store->GetColourName(t.page, t.cell, t.role, t.night, t.rule);
    // A preset text such as "preset2" is no colour name, so it parses as invalid and goes on to
    // the preset comparison below.
    const QColor stored = QColor::fromString(text);
    if (stored.isValid()) {
        for (int i = 0; i < kFixedCount; ++i) {
            // Compared as values, not as text: "#ff0000" and "red" both find Red. Alpha counts
            // too, so a half-transparent red does not match.
            if (stored.rgba() == fixedColour(i).rgba())
                return i;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (text == QLatin1String(kPresetTexts[i]))
            return kFixedCount + i;
    }
    // Custom has to stay the last option appended, since it is found here by the size of the list.
    return Colour->options.size() - 1;
}

void buildColourRow()
{
    Colour = QSharedPointer<MenuPageItemDropdown>::create();
    Colour->title = QStringLiteral("Colour");
    Colour->valueGetter = colourOption;
    for (int i = 0; i < kFixedCount; ++i) {
        Colour->options.append(MenuPageItemOption(QString::fromLatin1(kFixedColours[i].label),
                                                  [i](DataStore *store, MenuHandler *menu) {
                                                      const MenuTarget t = menuTarget(store, menu);
                                                      store->SetColour(t.page, t.cell, t.role, fixedColour(i), t.night,
                                                                       t.rule);
                                                      menu->redraw();
                                                      dropdownOveride = i;
                                                  }));
    }
    for (int preset = 0; preset < 3; ++preset) {
        Colour->options.append(MenuPageItemOption(QStringLiteral("Preset %1").arg(preset + 1),
                                                  [preset](DataStore *store, MenuHandler *menu) {
                                                      const MenuTarget t = menuTarget(store, menu);
                                                      store->SetColourToPreset(t.page, t.cell, t.role,
                                                                               colourPreset(preset), t.night, t.rule);
                                                      menu->redraw();
                                                      dropdownOveride = kFixedCount + preset;
                                                  }));
    }
    // The place gets the colour it shows as its own, no longer following a preset.
    Colour->options.append(MenuPageItemOption(QStringLiteral("Custom"), [](DataStore *store, MenuHandler *menu) {
        const MenuTarget t = menuTarget(store, menu);
        // Read before the write below, which replaces what the place held.
        const QColor shown = store->GetColour(t.page, t.cell, t.role, t.night, t.rule);
        store->SetColour(t.page, t.cell, t.role, shown, t.night, t.rule);
        // Index 14, the same one that colourOption finds as the last option.
        dropdownOveride = kFixedCount + 3;
    }));
}

// The getter keeps the address, not the number, so it follows what UpdateHSV and the option
// actions write later; the variable must outlive the row. The row starts without options.
QSharedPointer<MenuPageItemDropdown> hsvRow(const QString &title, int *current)
{
    auto row = QSharedPointer<MenuPageItemDropdown>::create();
    row->title = title;
    row->valueGetter = [current](DataStore *, MenuHandler *, Backend *) { return *current; };
    return row;
}

// The isEmpty tests make repeated calls harmless; without them a second page opening would append
// the same options again.
void fillHsvOptions()
{
    if (Hue->options.isEmpty()) {
        // 37 options, where the index is the hue divided by ten: 0, 10 and 360 sit at 0, 1 and 36.
        for (int n = 0; n <= 360; n += 10) {
            Hue->options.append(MenuPageItemOption(n, [n](DataStore *store, MenuHandler *menu) {
                // The new hue is passed as n because lastHue still holds the old index here; the
                // other two parts come from their rows.
                storeHsv(store, menu, n, currentOption(Saturation, lastSaturation), currentOption(Value, lastValue));
                lastHue = n / 10;
            }));
        }
    }
    if (Saturation->options.isEmpty()) {
        // Steps of one from 0, so index and percent are equal and lastSaturation takes n
        // undivided.
        for (int n = 0; n <= 100; ++n) {
            Saturation->options.append(MenuPageItemOption(n, [n](DataStore *store, MenuHandler *menu) {
                storeHsv(store, menu, currentOption(Hue, lastHue), n, currentOption(Value, lastValue));
                lastSaturation = n;
            }));
        }
    }
    if (Value->options.isEmpty()) {
        for (int n = 0; n <= 100; ++n) {
            Value->options.append(MenuPageItemOption(n, [n](DataStore *store, MenuHandler *menu) {
                storeHsv(store, menu, currentOption(Hue, lastHue), currentOption(Saturation, lastSaturation), n);
                lastValue = n;
            }));
        }
    }
}

} // namespace

void buildColourItems()
{
    buildColourRow();
    Hue = hsvRow(QStringLiteral("Hue"), &lastHue);
    Saturation = hsvRow(QStringLiteral("Saturation"), &lastSaturation);
    Value = hsvRow(QStringLiteral("Value"), &lastValue);
    ColourEntries = {Colour, Hue, Saturation, Value};
    BorderColourEntries = {Colour, Hue, Saturation, Value};
}

void UpdateHSV(DataStore *store, MenuHandler *menu, Backend *)
{
    // Done before the page type is tested, so the rows get their options even when the colour is
    // not read.
    fillHsvOptions();
    // Relies on the order of the page types: for those after SPLASH_BACKGROUND the last values
    // stay as they were.
    if (menu->GetCurrentPageType() > SPLASH_BACKGROUND)
        return;
    const MenuTarget t = menuTarget(store, menu);
    // Fractions become option indexes: a hue of 120 degrees is 0.333, times 36 gives index 12.
    // Hues between two steps go to the nearest one.
    const QColor colour = store->GetColour(t.page, t.cell, t.role, t.night, t.rule);
    // An achromatic colour has the hue -1.
    lastHue = qMax(0, int(std::round(colour.hsvHueF() * 36)));
    lastSaturation = int(std::round(colour.hsvSaturationF() * 100));
    lastValue = int(std::round(colour.valueF() * 100));
}

// Drops the pick of this visit; otherwise the next colour page would show it instead of its own
// stored colour.
void ExitHSV(DataStore *, MenuHandler *, Backend *)
{
    dropdownOveride = -1;
}
