// The main window's settings file and display options: anti-aliasing, shading model and the
// track recording options are read at creation and written at destruction.
#include "MainForm.h"

#include "zelka/core/DefinitionFiles.h"
#include "MainFormSupport.h"
#include "SceneView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

namespace zelka {

using namespace mainform;

// The view's present settings serve as defaults, so a missing entry leaves them as they are. A
// stored number is held in range before the cast: an antialiasing of 9 becomes 5, a shademodel of
// -1 becomes 0.
void TMainForm::LoadSettings() {
  const TIniFile settings(S(FOptions.SettingsFile));
  GLSceneViewer->SetAntiAliasing(static_cast<TAntiAliasing>(std::clamp(
      settings.ReadInteger(SectionDisplay, "antialiasing", static_cast<int>(GLSceneViewer->AntiAliasing())), 0, 5)));
  GLSceneViewer->SetShadeModel(static_cast<TShadeModel>(std::clamp(
      settings.ReadInteger(SectionDisplay, "shademodel", static_cast<int>(GLSceneViewer->ShadeModel())), 0, 2)));
  chkTrackRecording->setChecked(settings.ReadBool(SectionTrack, "active", false));
  edTrackFile->setText(Q(settings.ReadString(SectionTrack, "filename", S(WithoutExtension(FDefinitionFileName)))));
}

void TMainForm::SaveSettings() {
  // Read again, so that what the track viewer wrote meanwhile stays.
  TIniFile settings(S(FOptions.SettingsFile));
  settings.WriteInteger(SectionDisplay, "antialiasing", static_cast<int>(GLSceneViewer->AntiAliasing()));
  settings.WriteInteger(SectionDisplay, "shademodel", static_cast<int>(GLSceneViewer->ShadeModel()));
  settings.WriteBool(SectionTrack, "active", chkTrackRecording->isChecked());
  settings.WriteString(SectionTrack, "filename", S(edTrackFile->text()));
  settings.UpdateFile();
}

// The loop needs the enum's values to run from 0 without gaps. Each entry carries its value as
// item data, which cbAntiAliasingClick reads back, while the present setting is found by its name,
// so the names must differ.
void TMainForm::FillAntiAliasingList() {
  cbAntiAliasing->clear();
  for (int i = 0; i <= static_cast<int>(TAntiAliasing::aa4xHQ); ++i)
    cbAntiAliasing->addItem(AntiAliasingName(static_cast<TAntiAliasing>(i)), i);
  cbAntiAliasing->setCurrentIndex(cbAntiAliasing->findText(AntiAliasingName(GLSceneViewer->AntiAliasing())));
}

void TMainForm::FillShadingList() {
  cbShading->clear();
  for (int i = 0; i <= static_cast<int>(TShadeModel::smFlat); ++i)
    cbShading->addItem(ShadeModelName(static_cast<TShadeModel>(i)), i);
  cbShading->setCurrentIndex(cbShading->findText(ShadeModelName(GLSceneViewer->ShadeModel())));
}

// Runs on a user's choice only, not when the list is filled. The focus goes back to the 3D view so
// that the next keys do not change the combo box.
void TMainForm::cbAntiAliasingClick() {
  GLSceneViewer->SetAntiAliasing(static_cast<TAntiAliasing>(cbAntiAliasing->currentData().toInt()));
  GLSceneViewer->setFocus();
}

void TMainForm::cbShadingClick() {
  GLSceneViewer->SetShadeModel(static_cast<TShadeModel>(cbShading->currentData().toInt()));
  GLSceneViewer->setFocus();
}

// Also runs for clicks on the two other check boxes wired in CreateRightPanel, so it applies the
// state of chkNoDisplay again even when that box has not changed.
void TMainForm::chkNoDisplayClick() { SetDisplayDisabled(chkNoDisplay->isChecked()); }

} // namespace zelka
