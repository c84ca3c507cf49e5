#pragma once

#include "Gpio.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

class DataStore;
class QSocketNotifier;

// Turns the microcontroller's key reports (a decimal bitmask per report) and the GPIO key line
// into key signals: presses, long presses, auto-repeat of Up and Down, the Lighting key's release,
// the keypad-lock chord and the keyboard-reset hold. GUI thread only.
class ButtonReader : public QObject
{
    Q_OBJECT

public:
    explicit ButtonReader(DataStore *store, QObject *parent = nullptr);
    ~ButtonReader() override;

public slots:
    virtual void handleButtonMessage(QString message);
    virtual void enableTestMode();
    virtual void disableTestMode();
    void onGpioEvent();
    void debounceTimeout();
    void resetOnHold();
    void longPress(int button);

signals:
    void pressedButton(int button);
    void pressedPage();
    void pressedUp();
    void pressedDown();
    void pressedMenu();
    void pressedLighting();
    void resetKeyboard();
    void lockKeyboard(bool lock);
    void exitMenu();

private:
    void sendSignals(int key);
    void toggleLock();

    DataStore *store;
    std::unique_ptr<Gpio::Chip> chip;
    std::unique_ptr<Gpio::InputRequest> lineRequest;
    QSocketNotifier *notifier = nullptr;
    QTimer debounceTimer;
    bool gpioPressed = false;
    bool keypadLocked = false;
    bool testMode = false;
    QTimer lockTimer;
    bool lightingPending = false;
    QTimer holdTimer;
    std::array<QTimer, 5> longPressTimers;
    // A single key was already down at the previous report.
    bool lastCount = false;
};
