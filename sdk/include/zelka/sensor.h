/*
 * Zelka simulator - sensor plugin contract.
 *
 * A sensor plugin turns the distance a distance sensor measured into the value a real sensor
 * of that kind would report. Only DistToValue is mandatory; each entry point may also be
 * exported with one leading underscore. The simulator only counts values above the sensor's
 * "farvalue" as detections and keeps the largest, so nearer obstacles must give larger values.
 */
#ifndef ZELKA_SENSOR_H
#define ZELKA_SENSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ZELKA_EXPORT __declspec(dllexport)
#else
#define ZELKA_EXPORT __attribute__((visibility("default")))
#endif

/* Called at every match start with the robot's preparation text (empty). 0 = success;
 * anything else stops the match start with an error naming the plugin and the code. */
typedef int32_t (*TZelkaSensorInit)(const char* params);

/* Called when the plugin object is destroyed while loaded. */
typedef void (*TZelkaSensorCleanup)(void);

/* A short description for the log (NULL reads as empty). */
typedef const char* (*TZelkaSensorAbout)(void);

/* One ray of sensor number sensorIndex hit something at distance (between the sensor's near
 * and far clip, inclusive), angle degrees off the sensor's axis. Returns the sensor value. */
typedef float (*TZelkaSensorDistToValue)(int32_t sensorIndex, float distance, float angle);

#ifdef ZELKA_DECLARE_SENSOR_ENTRY_POINTS
ZELKA_EXPORT int32_t Init(const char* params);
ZELKA_EXPORT void Cleanup(void);
ZELKA_EXPORT const char* About(void);
ZELKA_EXPORT float DistToValue(int32_t sensorIndex, float distance, float angle);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZELKA_SENSOR_H */
