// Catalogue data: filled in with the four model catalogues.
