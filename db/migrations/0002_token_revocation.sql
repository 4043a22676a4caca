-- A bearer token names its account by name alone. Two times let the guard refuse a token that
-- was issued before its name came to the account that now holds it (a rename, or a new account
-- taking a name given up), or before the account's tokens were last revoked (nookery-admin
-- sign-out). Written so that it also runs again after a restore of an older backup.

ALTER TABLE "user" ADD COLUMN IF NOT EXISTS name_taken_at timestamptz;
-- An account from before this release took its name no later than its last change.
UPDATE "user" SET name_taken_at = updated_at WHERE name_taken_at IS NULL;
ALTER TABLE "user" ALTER COLUMN name_taken_at SET DEFAULT now();
ALTER TABLE "user" ALTER COLUMN name_taken_at SET NOT NULL;

-- Null while the account's tokens were never revoked.
ALTER TABLE "user" ADD COLUMN IF NOT EXISTS tokens_revoked_at timestamptz;

-- A rename records its time whoever sends it: this release, an older one still serving during
-- an upgrade, or a statement typed by hand.
CREATE OR REPLACE FUNCTION nookery_user_name_taken() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.username IS DISTINCT FROM OLD.username THEN
    NEW.name_taken_at := now();
  END IF;
  RETURN NEW;
END
$$;
DROP TRIGGER IF EXISTS user_name_taken ON "user";
CREATE TRIGGER user_name_taken BEFORE UPDATE OF username ON "user"
  FOR EACH ROW EXECUTE FUNCTION nookery_user_name_taken();
