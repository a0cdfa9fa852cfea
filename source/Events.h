/*
 * Plain records carried over the EventBus, each built through a constructor that takes every
 * field, so none can be made without its values. Several carry a plain enum with fixed int values.
 */
#pragma once

#include "CaptureDevice.h"

#include <string>
#include <vector>

// The records that travel over the EventBus.

struct SystemEvent {
    enum Type : int { Restart = 0, Exit = 1, KeyDown = 2 };
    explicit SystemEvent(Type type_) : type(type_) {}
    Type type;
};

struct HdmiCaptureInitEvent {
    // Takes the device list by value and moves it into the member, so a caller passing a temporary
    // avoids a copy.
    explicit HdmiCaptureInitEvent(std::vector<CaptureDevice> captureDevices_)
        : captureDevices(std::move(captureDevices_)) {}
    std::vector<CaptureDevice> captureDevices;
};

struct PlaybackEvent {
    enum Type : int { NoDisplay = 0, NoMedia = 1, FileNotSupported = 2, InputNotReady = 3 };
    // The message is likewise taken by value and moved in.
    PlaybackEvent(Type type_, std::string message_) : type(type_), message(std::move(message_)) {}
    Type type;
    std::string message;
};

struct MediaSlotEvent {
    MediaSlotEvent(int slotId_, bool triggerPlayback_) : slotId(slotId_), triggerPlayback(triggerPlayback_) {}
    int slotId;
    bool triggerPlayback;
};

struct PlaneEvent {
    explicit PlaneEvent(int planeId_) : planeId(planeId_) {}
    int planeId;
};

struct EditModeEvent {
    explicit EditModeEvent(int modeId_) : modeId(modeId_) {}
    int modeId;
};

struct BankChangeEvent {
    explicit BankChangeEvent(int bankId_) : bankId(bankId_) {}
    int bankId;
};

struct EffectShaderEvent {
    explicit EffectShaderEvent(int planeId_) : planeId(planeId_) {}
    int planeId;
};

struct ValueChangeEvent {
    enum Type : int { Up = 0, Down = 1 };
    // id is initialised before type, in declaration order, although the constructor takes type
    // first.
    ValueChangeEvent(Type type_, int id_) : id(id_), type(type_) {}
    int id;
    Type type;
};

struct NavigationEvent {
    // The Fn variants are values of their own rather than a flag beside left and right.
    enum Type : int {
        NavigationLeft = 0,
        NavigationRight = 1,
        FnNavigationLeft = 2,
        FnNavigationRight = 3,
        NavigationUp = 4,
        NavigationDown = 5,
        NavigationAuxUp = 6,
        NavigationAuxDown = 7,
        Screenshot = 8,
        NavigationEnter = 9,
        NavigationExit = 10,
    };
    explicit NavigationEvent(Type type_) : type(type_) {}
    Type type;
};

struct MidiNoteEvent {
    MidiNoteEvent(int channel_, int note_, int velocity_, bool on_)
        : channel(channel_), note(note_), velocity(velocity_), on(on_) {}
    int channel;
    int note;
    int velocity;
    bool on;
};

struct MidiCCEvent {
    MidiCCEvent(int channel_, int control_, int value_) : channel(channel_), control(control_), value(value_) {}
    int channel;
    int control;
    int value;
};

struct MidiLearnEvent {
    explicit MidiLearnEvent(bool isActive_) : isActive(isActive_) {}
    bool isActive;
};
