/*
 * Compile-time counts of panel buttons, banks, media slots, planes and HDMI outputs.
 */
#pragma once

constexpr int EDIT_BUTTON_COUNT = 8;
constexpr int MEDIA_BUTTON_COUNT = 16;
constexpr int BANK_COUNT = 8;
constexpr int MEDIA_SLOT_COUNT = BANK_COUNT * MEDIA_BUTTON_COUNT;
constexpr int PLANE_COUNT = 4;
constexpr int HDMI_OUTPUT_COUNT = 2;
