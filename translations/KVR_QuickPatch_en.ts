<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>MainWindow</name>
    <message>
        <source>Quick Patch</source>
        <translation>Quick Patch</translation>
    </message>
    <message>
        <source>   INFO DISPOSITIVO</source>
        <translation>   DEVICE INFO</translation>
    </message>
    <message>
        <source>-------------------</source>
        <translation>-------------------</translation>
    </message>
    <message>
        <source>BootLoader Version:</source>
        <translation>BootLoader Version:</translation>
    </message>
    <message>
        <source>Firmware Version:</source>
        <translation>Firmware Version:</translation>
    </message>
    <message>
        <source>Table Version:</source>
        <translation>Table Version:</translation>
    </message>
    <message>
        <source>S/N:</source>
        <translation>S/N:</translation>
    </message>
    <message>
        <source>Modello:</source>
        <translation>Model:</translation>
    </message>
    <message>
        <source>HW Version:</source>
        <translation>HW Version:</translation>
    </message>
    <message>
        <source>AGGIORNA DISPOSITIVO</source>
        <translation>UPDATE DEVICE</translation>
    </message>
    <message>
        <source>   stato registrazione</source>
        <translation>   registration status</translation>
    </message>
    <message>
        <source>GSM</source>
        <translation>GSM</translation>
    </message>
    <message>
        <source>Radio</source>
        <translation>Radio</translation>
    </message>
    <message>
        <source>---------</source>
        <translation>---------</translation>
    </message>
    <message>
        <source>Loc:</source>
        <translation>Loc:</translation>
    </message>
    <message>
        <source>Topic:</source>
        <translation>Topic:</translation>
    </message>
    <message>
        <source>collegare dispositivo 
 per aggiornamento</source>
        <translation>connect device 
 to update</translation>
    </message>
    <message>
        <source>Istruzioni</source>
        <translation>Instructions</translation>
    </message>
    <message>
        <source>ZR4000 SOLVAK</source>
        <translation>ZR4000 SOLVAK</translation>
    </message>
    <message>
        <source>ZR143 MURANE</source>
        <translation>ZR143 MURANE</translation>
    </message>
    <message>
        <source>KVR7000 DASK</source>
        <translation>KVR7000 DASK</translation>
    </message>
    <message>
        <source>KVR8000 KORVEX</source>
        <translation>KVR8000 KORVEX</translation>
    </message>
    <message>
        <source>KVR QuickPatch </source>
        <translation>KVR QuickPatch </translation>
    </message>
    <message>
        <source>Istruzioni ZR4000 Solvak</source>
        <translation>ZR4000 Solvak instructions</translation>
    </message>
    <message>
        <source>1. Accendi il dispositivo ZR4000.
2. Collega il dispositivo al PC tramite cavo USB.
3. Attendi che venga rilevato dal programma QuickPatch.
4. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.</source>
        <translation>1. Switch the ZR4000 on.
2. Connect it to the PC with a USB cable.
3. Wait until QuickPatch recognises it.
4. Click UPDATE DEVICE and wait until the update is complete.</translation>
    </message>
    <message>
        <source>Istruzioni ZR143 MURANE</source>
        <translation>ZR143 MURANE instructions</translation>
    </message>
    <message>
        <source>1. Accendi il dispositivo ZR143.
2. Vai nel MENU &gt; SYSTEM &gt; AGGIORNA &gt; LOCALIZZATORE e seleziona SI per attivare la modalità aggiornamento.
   Nota: Dopo la conferma, il dispositivo sembrerà spento.
3. Collega il dispositivo al PC tramite cavo USB.
4. Attendi che venga rilevato da QuickPatch.
5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.</source>
        <translation>1. Switch the ZR143 on.
2. Go to MENU &gt; SYSTEM &gt; AGGIORNA &gt; LOCALIZZATORE and choose SI to enter update mode.
   Note: once confirmed, the device looks switched off.
3. Connect it to the PC with a USB cable.
4. Wait until QuickPatch recognises it.
5. Click UPDATE DEVICE and wait until the update is complete.</translation>
    </message>
    <message>
        <source>Istruzioni KVR7000 DASK</source>
        <translation>KVR7000 DASK instructions</translation>
    </message>
    <message>
        <source>1. Assicurati che il dispositivo sia spento.
2. Collega il dispositivo al PC tramite cavo USB.
3. Verifica che i LED lampeggino rosso e verde alternativamente (modalità aggiornamento attiva).
4. Attendi che venga rilevato da QuickPatch.
5. Clicca su AGGIORNA DISPOSITIVO e attendi il completamento.</source>
        <translation>1. Make sure the device is switched off.
2. Connect it to the PC with a USB cable.
3. Check that the LEDs flash red and green in turn (update mode active).
4. Wait until QuickPatch recognises it.
5. Click UPDATE DEVICE and wait until the update is complete.</translation>
    </message>
    <message>
        <source>Istruzioni KVR8000 KORVEX</source>
        <translation>KVR8000 KORVEX instructions</translation>
    </message>
    <message>
        <source>Attendere..</source>
        <translation>Please wait..</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Aggiornamento Fatto!</source>
        <translation>Update complete!</translation>
    </message>
    <message>
        <source>Attenzione!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>Contatta il supporto tecnico</source>
        <translation>Contact technical support</translation>
    </message>
    <message>
        <source>Aggiornamento non riuscito</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>Il dispositivo collegato non è quello controllato</source>
        <translation>The connected device is not the one that was checked</translation>
    </message>
    <message>
        <source>Aggiornamento</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Nessun aggiornamento disponibile</source>
        <translation>No update available</translation>
    </message>
</context>
<context>
    <name>MaintenenceTool</name>
    <message>
        <source>Verifica Aggiornamento</source>
        <translation>Update check</translation>
    </message>
    <message>
        <source>Continua</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Nessun Aggiornamento disponibile</source>
        <translation>No update available</translation>
    </message>
    <message>
        <source>Errore di rete</source>
        <translation>Network error</translation>
    </message>
</context>
<context>
    <name>RepositoryDownloadFile</name>
    <message>
        <source>Errore di connessione</source>
        <translation>Connection error</translation>
    </message>
</context>
<context>
    <name>UsbDfu</name>
    <message>
        <source>Dispositivo non riconosciuto</source>
        <translation>Device not recognised</translation>
    </message>
    <message>
        <source>Vuoi Continuare ?</source>
        <translation>Do you want to continue?</translation>
    </message>
    <message>
        <source>Dispositivo non trovato</source>
        <translation>Device not found</translation>
    </message>
    <message>
        <source>Dispositivo Non collegato</source>
        <translation>Device not connected</translation>
    </message>
    <message>
        <source>File non valido</source>
        <translation>Invalid file</translation>
    </message>
    <message>
        <source>Aggiornamento</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Nessun aggiornamento disponibile</source>
        <translation>No update available</translation>
    </message>
    <message>
        <source>Attenzione!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>Contatta il supporto tecnico</source>
        <translation>Contact technical support</translation>
    </message>
    <message>
        <source>Aggiornamento non riuscito</source>
        <translation>Update failed</translation>
    </message>
    <message>
        <source>Il dispositivo collegato non è quello controllato</source>
        <translation>The connected device is not the one that was checked</translation>
    </message>
</context>
</TS>
