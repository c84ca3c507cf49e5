/*
 * Decodes key input from two sources into signals. handleButtonMessage judges each report against
 * what earlier ones left in lastCount, lightingPending and the timers: a first single key goes
 * through sendSignals and arms its long-press timer, while several keys arm the reset timer and,
 * for the chord, the lock timer. sendSignals applies lock, screensaver and test mode before it
 * picks a signal, and longPress calls it again for auto-repeat. The GPIO line has its own path,
 * from onGpioEvent to debounceTimeout, which emits a page press.
 */
#include "ButtonReader.h"
#include "Platform.h"

#include "DataStore.h"

#include <QDebug>
#include <QSocketNotifier>

namespace {

const QString cChipPath = QStringLiteral("/dev/gpiochip0");
constexpr unsigned cKeyLine = 22;
// Bounds the loops over longPressTimers, which the class declares with five elements, so the two
// must change together.
constexpr int cKeys = 5;
constexpr int cLightingKey = 4;
constexpr int cDebounceMs = 50;
constexpr int cLongPressMs = 800;
constexpr int cLightingLongPressMs = 2000;
constexpr int cChordMs = 200;
constexpr int cHoldMs = 10000;
constexpr int cFastestRepeatMs = 50;
// Up and Down together, nothing else.
constexpr int cChordMask = 6;
// Keypad colours of the key test, by key.
constexpr ButtonLighting cTestColours[cKeys] = {RED, GREEN, BLUE, WHITE, OFF};

} // namespace

ButtonReader::ButtonReader(DataStore *store, QObject *parent)
    : QObject(parent), store(store), debounceTimer(this), lockTimer(this), holdTimer(this)
{
    debounceTimer.setObjectName(QStringLiteral("debounceTimer"));
    lockTimer.setObjectName(QStringLiteral("lockTimer"));
    holdTimer.setObjectName(QStringLiteral("holdTimer"));

    QString error;
    chip = Gpio::openChip(cChipPath, error);
    if (!chip) {
        if (!Platform::notSimulated(cChipPath))
            qWarning() << "Failed to open GPIO chip:" << cChipPath << ", error:" << qUtf8Printable(error);
    } else {
        lineRequest = chip->requestInput(cKeyLine, QStringLiteral("ButtonReader"), error);
        if (!lineRequest)
            qWarning() << "Failed to request GPIO line" << cKeyLine << ", error:" << qUtf8Printable(error);
    }
    if (chip && lineRequest) {
        notifier = new QSocketNotifier(lineRequest->fd(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &ButtonReader::onGpioEvent);
        debounceTimer.setSingleShot(true);
        connect(&debounceTimer, &QTimer::timeout, this, &ButtonReader::debounceTimeout);
        qInfo() << "ButtonReader initialized on line" << cKeyLine;
    }

    holdTimer.setInterval(cHoldMs);
    holdTimer.setSingleShot(true);
    connect(&holdTimer, &QTimer::timeout, this, &ButtonReader::resetOnHold);
    lockTimer.setInterval(cChordMs);
    lockTimer.setSingleShot(true);
    connect(&lockTimer, &QTimer::timeout, this, &ButtonReader::toggleLock);
    for (int key = 0; key < cKeys; ++key) {
        QTimer &timer = longPressTimers[key];
        // The array elements are built without a parent, so they get one here. As members they are
        // destroyed before QObject deletes its children, so they are not deleted twice.
        timer.setParent(this);
        timer.setObjectName(QStringLiteral("longPressTimer%1").arg(key));
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this, key] { longPress(key); });
    }

    keypadLocked = store->IsKeypadLock();
}

ButtonReader::~ButtonReader()
{
    // The notifier watches the request's descriptor, so it goes first. Left to QObject as a child,
    // it would outlive the request.
    delete notifier;
    notifier = nullptr;
    lineRequest.reset();
    chip.reset();
}

void ButtonReader::handleButtonMessage(QString message)
{
    // Not a 32-bit number: no key down.
    const int mask = message.trimmed().toInt() & 0xFF;

    int down = 0;
    int highest = -1;
    for (int key = 0; key < cKeys; ++key) {
        if (mask & (1 << key)) {
            ++down;
            highest = key;
        } else {
            longPressTimers[key].stop();
        }
    }

    // The Lighting key acts on release, because only then is it known that the press did not
    // become a long press or part of a chord; both clear the flag.
    if (!(mask & (1 << cLightingKey)) && lightingPending) {
        lightingPending = false;
        emit pressedLighting();
    }

    if (down == 0) {
        holdTimer.stop();
        lockTimer.stop();
        lastCount = false;
        return;
    }
    if (down == 1) {
        holdTimer.stop();
        lockTimer.stop();
        // Repeated reports of a held key must not count as new presses. The flag is cleared only
        // by a report with no key down, so going from a single key to a chord and back to one key
        // sends nothing either.
        if (!lastCount) {
            emit pressedButton(highest);
            sendSignals(highest);
            longPressTimers[highest].start(highest == cLightingKey ? cLightingLongPressMs : cLongPressMs);
        }
        lastCount = true;
        return;
    }

    lightingPending = false;
    for (QTimer &timer : longPressTimers)
        timer.stop();
    // Each further chord report restarts the 200 ms, so the lock toggles that long after the last
    // one. The hold timer below is not restarted and counts from the first report with several
    // keys down.
    if (down == 2 && mask == cChordMask)
        lockTimer.start();
    else
        lockTimer.stop();
    if (!holdTimer.isActive())
        holdTimer.start();
}

void ButtonReader::sendSignals(int key)
{
    if (keypadLocked)
        return;
    if (store->IsScreensaverActive()) {
        // A key only wakes the display.
        store->toggleSplash(false);
        return;
    }
    if (testMode) {
        emit store->ButtonLightingUpdate(5, cTestColours[key]);
        return;
    }
    const Qt::ScreenOrientation orientation = store->GetOrientation();
    const bool portrait = orientation == Qt::PortraitOrientation || orientation == Qt::InvertedPortraitOrientation;
    switch (key) {
    case 0:
        emit pressedPage();
        break;
    case 1:
        // In portrait the two keys swap their meaning; key 1 is Up in the other orientations.
        if (portrait)
            emit pressedDown();
        else
            emit pressedUp();
        break;
    case 2:
        if (portrait)
            emit pressedUp();
        else
            emit pressedDown();
        break;
    case 3:
        emit pressedMenu();
        break;
    case cLightingKey:
        lightingPending = true;
        break;
    default:
        break;
    }
}

void ButtonReader::longPress(int button)
{
    if (button < 0 || button >= cKeys || keypadLocked)
        return;
    if (testMode) {
        emit exitMenu();
        return;
    }
    if (button == cLightingKey) {
        store->toggleSplash(true);
        lightingPending = false;
        emit exitMenu();
        return;
    }
    if (button != 1 && button != 2)
        return;
    // Auto-repeat speeds up by halves down to 50 ms.
    sendSignals(button);
    QTimer &timer = longPressTimers[button];
    // The timer's own interval stores the current rate: 800, 400, 200, 100, then 50 ms from there
    // on. The next press starts at 800 again, and releasing the key stops the timer in
    // handleButtonMessage.
    const int current = timer.interval();
    timer.start(current > 99 ? current / 2 : cFastestRepeatMs);
}

void ButtonReader::toggleLock()
{
    keypadLocked = !keypadLocked;
    store->SetKeypadLock(keypadLocked);
    emit lockKeyboard(keypadLocked);
}

void ButtonReader::resetOnHold()
{
    emit resetKeyboard();
}

void ButtonReader::enableTestMode()
{
    testMode = true;
}

void ButtonReader::disableTestMode()
{
    testMode = false;
}

void ButtonReader::onGpioEvent()
{
    if (!lineRequest)
        return;
    std::vector<Gpio::Edge> edges;
    QString error;
    if (!lineRequest->readEdges(64, edges, error)) {
        qInfo() << "Failed to read GPIO event:" << qUtf8Printable(error);
        return;
    }
    // Only the newest edge of a batch matters, and a falling one means pressed. The timer is not
    // restarted while it runs, so the level is judged 50 ms after the first edge, however much the
    // contact bounces.
    if (!edges.empty())
        gpioPressed = edges.back() == Gpio::Edge::Falling;
    if (!debounceTimer.isActive())
        debounceTimer.start(cDebounceMs);
}

void ButtonReader::debounceTimeout()
{
    if (gpioPressed) {
        emit pressedButton(0);
        emit pressedPage();
    }
    // Cleared so that one falling edge yields one press; the timeout started by the release then
    // finds nothing to report.
    gpioPressed = false;
}
