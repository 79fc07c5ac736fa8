// The recorder's dialogs, one a file: General Options, Devices, Audio File
// Information, the list of track names, the track-name edit and the
// scheduled-recording window. Each is a thin view over a model of the controller.
#pragma once

#include "recorder/FormAudioFileInfo.h"
#include "recorder/FormAudioTimer.h"
#include "recorder/FormDevices.h"
#include "recorder/FormEdit.h"
#include "recorder/FormRecorderOptions.h"
#include "recorder/FormTrackNames.h"
