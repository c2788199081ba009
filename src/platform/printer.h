#pragma once
// Printer layer: the shared printer object and its dialogs.
