/* Test controller exporting nothing but Step. Each call is appended as one text line to the
 * file named by ZELKA_STEP_RECORD: the struct's size field, the times, the sensor values and
 * their ages, the true pose, the odometry and the encoder counts, the orders in force. It orders
 * left 0.5, right 0.25. */
#define ZELKA_DECLARE_CONTROLLER_ENTRY_POINTS
#include <zelka/controller.h>

#include "record.h"

#include <stdio.h>

static void ListValues(char* text, size_t size, int32_t count, const float* values) {
  if (!values) {
    snprintf(text, size, "null");
    return;
  }
  int used = snprintf(text, size, "[");
  for (int32_t i = 0; i < count && used < (int)size - 32; ++i)
    used += snprintf(text + used, size - used, i ? ",%.3f" : "%.3f", values[i]);
  snprintf(text + used, size - used, "]");
}

void Step(const ZelkaStepInput* in, float* orders) {
  char values[512], ages[512];
  ListValues(values, sizeof values, in->sensorCount, in->sensors);
  ListValues(ages, sizeof ages, in->sensorCount, in->sensorAgesMs);
  record_to("ZELKA_STEP_RECORD",
            "Step size=%u count=%d time=%.3f since=%.3f values=%s ages=%s pose=(%.2f,%.2f,%.2f) "
            "odometry=(%.2f,%.2f,%.2f) counts=(%lld,%lld) in=(%.3f,%.3f) orders=(%.3f,%.3f) has_orders=%d",
            in->size, in->sensorCount, in->timeMs, in->sinceLastMs, values, ages, in->x, in->y, in->heading,
            in->odometryX, in->odometryY, in->odometryHeading, (long long)in->leftCount, (long long)in->rightCount,
            in->leftOrder, in->rightOrder, orders[0], orders[1], ZELKA_STEP_HAS(in, rightOrder));
  orders[0] = 0.5f;
  orders[1] = 0.25f;
}
