-- The privileges of the roles that use a shared KELVO archive on PostgreSQL.
--
-- The archive's tables belong to the role that made them: the first
-- `kelvo-archive import` (or `push --to`) on the empty database, run as that
-- owner, creates them, and only the owner migrates them to a newer schema.
-- Everyone else needs no more than this file grants. Run it as the owner (or
-- a superuser) in the archive's database, once per role:
--
--   psql -d kelvo -v role=tech1 -v access=write -f kelvo-archive-grants.sql
--   psql -d kelvo -v role=office -v access=read -f kelvo-archive-grants.sql
--
-- access=read: panels, readings, history, search, show, check, and push FROM
-- an archive. Besides SELECT it takes the TEMPORARY privilege on the
-- database (PUBLIC has it unless it was revoked): a search keeps the codes
-- it looks for in a temporary table of its own connection.
--
-- access=write: also import, the window's archiving, push TO the archive,
-- assign, rename, merge and unmerge. INSERT of readings, panels, the log of
-- assignments and the log of changes (with a merge's readings); UPDATE of a
-- reading's panel, of a panel's name and last event, and of the mark of a
-- merge undone (a panel
-- being stitched is locked with SELECT ... FOR UPDATE, which needs UPDATE);
-- INSERT and DELETE on the three history tables, which are built again from
-- the readings when an older reading arrives late or a reading is moved. No
-- role but the owner may delete or change a reading's bytes, a panel, the
-- log of assignments or (but for the mark of a merge undone) the log of
-- changes. INSERT and UPDATE of panel_states, the state kept per panel as
-- readings are stored (a reader's state --all replays the histories whose
-- kept state is missing or out of date).

\set ON_ERROR_STOP on

SELECT format('GRANT CONNECT, TEMPORARY ON DATABASE %I TO %I', current_database(), :'role')
\gexec
GRANT USAGE ON SCHEMA public TO :"role";
GRANT SELECT ON archive_meta, panels, readings, assignments, history_events, history_gaps,
  history_readings, panel_states, change_log, change_log_readings TO :"role";

SELECT :'access' = 'write' AS write
\gset
\if :write
GRANT INSERT ON readings, panels, assignments, history_events, history_gaps, history_readings,
  change_log, change_log_readings TO :"role";
GRANT UPDATE (undone_by) ON change_log TO :"role";
GRANT UPDATE (panel_id) ON readings TO :"role";
GRANT UPDATE (name, last_record) ON panels TO :"role";
GRANT DELETE ON history_events, history_gaps, history_readings TO :"role";
GRANT INSERT, UPDATE ON panel_states TO :"role";
GRANT USAGE ON SEQUENCE readings_id_seq, panels_id_seq, assignments_id_seq, change_log_id_seq
  TO :"role";
\endif
